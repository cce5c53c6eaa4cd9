-- The store reads of one hand-off status (JOB is replaced by the job id): the job, its cull rows,
-- its cull times, its files, the sent time (twice), its destinations, their progress per
-- destination, the selects copy request and the selects-only destinations' check.
SELECT * FROM jobs WHERE id = 'JOB';
SELECT f.id, f.rel_path, f.cull_status, f.cull_override, s.captured_at, s.sharp, s.peak, s.face_sharp, s.embedding, s.model, s.faces, s.camera, s.width, s.height, s.lens, s.focal_mm, s.f_number, s.exposure, s.iso, f.judge_moment, f.judge_people, f.judge_keep, f.judge_issues, f.judge_why, f.judge_model, f.judge_status, f.dest_rel, f.kind, f.cull_place, f.rotate FROM files f LEFT JOIN cull_signals s ON s.job_id = f.job_id AND s.file_id = f.id WHERE f.job_id = 'JOB' AND f.cull_status <> 'n/a' ORDER BY f.id;
SELECT cull_started_at, cull_scored_at, cull_done_at FROM jobs WHERE id = 'JOB';
SELECT id, rel_path, kind, preview_status, preview_path, upload_status, dest_rel, cull_status, cull_place, size FROM files WHERE job_id = 'JOB' ORDER BY id;
SELECT handoff_at FROM jobs WHERE id = 'JOB';
SELECT handoff_at FROM jobs WHERE id = 'JOB';
SELECT idx, path, role FROM destinations WHERE job_id = 'JOB' ORDER BY idx;
SELECT idx, path, role FROM destinations WHERE job_id = 'JOB' ORDER BY idx;
SELECT COALESCE(SUM(CASE WHEN status = 'verified' THEN copies END), 0), COALESCE(SUM(CASE WHEN status = 'failed' THEN copies END), 0), COALESCE(SUM(copies), 0), COALESCE(SUM(CASE WHEN status NOT IN ('verified', 'failed') THEN bytes END), 0) FROM copy_counts WHERE job_id = 'JOB' AND dest_idx = 0 AND selects >= 0;
SELECT COALESCE(SUM(CASE WHEN status = 'verified' THEN copies END), 0), COALESCE(SUM(CASE WHEN status = 'failed' THEN copies END), 0), COALESCE(SUM(copies), 0), COALESCE(SUM(CASE WHEN status NOT IN ('verified', 'failed') THEN bytes END), 0) FROM copy_counts WHERE job_id = 'JOB' AND dest_idx = 1 AND selects >= 1;
SELECT EXISTS (SELECT 1 FROM copies c JOIN files f ON f.job_id = c.job_id AND f.id = c.file_id WHERE c.job_id = 'JOB' AND c.dest_idx = 1 AND ((f.cull_place = 'selects' AND c.status <> 'verified') OR (f.cull_place IS NOT 'selects' AND c.status = 'verified')));
SELECT idx, path, role FROM destinations WHERE job_id = 'JOB' ORDER BY idx;
SELECT COALESCE(SUM(CASE WHEN status = 'verified' THEN copies END), 0), COALESCE(SUM(CASE WHEN status = 'failed' THEN copies END), 0), COALESCE(SUM(copies), 0), COALESCE(SUM(CASE WHEN status NOT IN ('verified', 'failed') THEN bytes END), 0) FROM copy_counts WHERE job_id = 'JOB' AND dest_idx = 0 AND selects >= 0;
SELECT COALESCE(SUM(CASE WHEN status = 'verified' THEN copies END), 0), COALESCE(SUM(CASE WHEN status = 'failed' THEN copies END), 0), COALESCE(SUM(copies), 0), COALESCE(SUM(CASE WHEN status NOT IN ('verified', 'failed') THEN bytes END), 0) FROM copy_counts WHERE job_id = 'JOB' AND dest_idx = 1 AND selects >= 1;
