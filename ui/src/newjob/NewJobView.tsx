// The "new" tab: choose a card or folder, name the job, choose where its files go, and start or
// queue a verified offload. It assembles one job request; the back end checks everything again,
// so the view only keeps the obvious cases from starting and shows the back end's own sentence.

import './newjob.css';
import './filters.css';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import type { NewJobViewProps } from '../app/views';
import { useSubscription } from '../backend/subscribe';
import type { BusyJob, Card, DragDrop, Filters, FolderPlan, JobSummary, PeopleSettings, ScanProgress, ScanSummary, SourceEvents } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { ModalDialog } from '../components/ModalDialog';
import { SelectMenu } from '../components/SelectMenu';
import { ViewSwitch } from '../components/ViewSwitch';
import markUrl from '../assets/vuskfolio-mark.png';
import { fileName, formatBytes, formatClock, formatCount, formatTimeLeft, plural } from '../lib/format';
import { BackupDestinations } from './BackupDestinations';
import { EventsDialog } from './EventsDialog';
import { EventsRow, FileTypesRow, PeopleRow } from './FilterRows';
import { applyingFilters, mergeFilters } from './filters';
import type { FilterSet } from './filters';
import { blockingReason, defaultJobName, effectiveFilters, jobFolderHint, pathsOverlap, startRequest } from './jobRequest';
import type { JobMode, Source } from './jobRequest';
import { usePickerState } from './pickerState';
import { INITIAL_RENAME, renameError, renameRecord } from './rename';
import type { RenameState } from './rename';
import { RenameEditor } from './RenameEditor';
import { SwitchRow } from './SwitchRow';
import { GalleryPickers, PublishHead } from './PublishPickers';
import { PublishOptions } from './PublishOptions';
import {
  DEFAULT_LONG_EDGE,
  DEFAULT_QUALITY,
  PROBE_EVERY_MS,
  adjustOriginals,
  copyEstimate,
  footerStatus,
  measuring,
  originalsAllowed,
  uploadEstimate,
} from './publishing';
import type { EstimateInputs, OriginalsMode, Speed } from './publishing';

const PLAN_DELAY_MS = 200;
const DROP_ERROR = 'Drop a folder or a card, not single files.';

interface KindCounts {
  path: string;
  raw: number;
  jpeg: number;
}


function Stage({ number, label, summary, icon, ready, waiting, live }: {
  number: number;
  label: string;
  summary: string;
  icon: ReactNode;
  ready: boolean;
  waiting?: boolean;
  live: boolean;
}) {
  return (
    <>
      {number > 1 && <span className="pipeline__wire" data-live={live || undefined} aria-hidden="true" />}
      <li className="pipeline__stage" data-ready={ready || undefined} data-waiting={waiting || undefined}>
        <span className="pipeline__tile">{icon}</span>
        <span className="pipeline__text">
          <span className="pipeline__label">
            <span className="pipeline__number">{number}</span> {label}
          </span>
          <span className="pipeline__summary caption">{summary}</span>
        </span>
      </li>
    </>
  );
}

/** The "Total backup" cell: what the drives will hold and how long copying should take. */
function TotalBackup({ summaryBytes, drives, selectFirst, copySeconds, measuring }: {
  summaryBytes: number | null;
  drives: number;
  selectFirst: boolean;
  copySeconds: number | null;
  measuring: boolean;
}) {
  const value = selectFirst ? 'Selects' : summaryBytes === null ? '—' : formatBytes(summaryBytes * Math.max(1, drives));
  let detail: string | null = null;
  if (summaryBytes !== null) {
    if (selectFirst) detail = 'after you pick';
    else if (copySeconds !== null) detail = formatTimeLeft(copySeconds);
    // A speed that failed to measure leaves no estimate; "measuring…" would never end.
    else if (drives > 0 && measuring) detail = 'measuring…';
  }
  const title = !selectFirst && drives > 1 && summaryBytes !== null ? `${formatBytes(summaryBytes)} × ${formatCount(drives)} drives` : undefined;
  return (
    <div className="job-fields__cell job-fields__total" title={title} role="group" aria-label="Total backup">
      <span className="vusk-field__label">Total backup</span>
      <span className="job-fields__total-value">{value}</span>
      {detail !== null && <span className="caption">{detail}</span>}
    </div>
  );
}

export function NewJobView({ backend, account, onAccount, onStarted, busySources = [], jobsOpen = 0, settingsOpen = false }: NewJobViewProps) {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const [mode, setMode] = useState<JobMode>('both');
  const copying = mode !== 'upload';
  const publishing = mode !== 'copy';
  const [{ cards, source }, setSources] = useState<{ cards: Card[]; source: Source | null }>({ cards: [], source: null });
  const [summary, setSummary] = useState<ScanSummary | null>(null);
  const [scanning, setScanning] = useState(false);
  const [scanProgress, setScanProgress] = useState<ScanProgress | null>(null);
  const [events, setEvents] = useState<SourceEvents | null>(null);
  const [kindCounts, setKindCounts] = useState<KindCounts | null>(null);
  const [gap, setGap] = useState<number | null>(null);
  const [filterSet, setFilterSet] = useState<FilterSet | null>(null);
  const [eventsOpen, setEventsOpen] = useState(false);
  // The last source whose events opened the dialog by themselves: it does so once per source.
  const autoOpenedFor = useRef<string | null>(null);
  const [rename, setRename] = useState<RenameState>(INITIAL_RENAME);
  const [split, setSplit] = useState(false);
  const [rawFolder, setRawFolder] = useState('RAW');
  const [jpegFolder, setJpegFolder] = useState('JPEG');
  const [jobNumber, setJobNumber] = useState('');
  const [jobName, setJobName] = useState('');
  const [cardSubfolder, setCardSubfolder] = useState('');
  const [plan, setPlan] = useState<FolderPlan | null>(null);
  const [aiCull, setAiCull] = useState(false);
  const [selectFirst, setSelectFirst] = useState(false);
  const [people, setPeople] = useState<PeopleSettings>({ detection: false, autoScan: true });
  const [unfinished, setUnfinished] = useState<JobSummary[]>([]);
  const [discarding, setDiscarding] = useState<JobSummary | null>(null);
  const [busyJob, setBusyJob] = useState<BusyJob | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [dragging, setDragging] = useState(false);
  const [dropError, setDropError] = useState<string | null>(null);
  const [longEdge, setLongEdge] = useState(DEFAULT_LONG_EDGE);
  const [quality, setQuality] = useState(DEFAULT_QUALITY);
  const [review, setReview] = useState(false);
  const [originals, setOriginals] = useState<OriginalsMode>('off');
  const [uploadMbps, setUploadMbps] = useState<number | null>(null);
  const [online, setOnline] = useState(true);
  const [sourceSpeed, setSourceSpeed] = useState<Speed>(null);

  const isCard = source !== null && cards.some((card) => card.path === source.path);
  const firstEventStart = events && events.events.length > 0 ? events.events[0].start : null;
  const defaultName = defaultJobName(source, firstEventStart);
  const effectiveJobName = jobName.trim() || defaultName;
  const cardSubfoldersOn = cardSubfolder.trim() !== '';
  const applying = applyingFilters(filterSet, source?.path ?? null);
  const filters = effectiveFilters(applying, people.detection, copying);
  const filtersText = JSON.stringify(filters);

  const pickers = usePickerState({
    backend,
    account,
    onAccount,
    publishing,
    jobNumber,
    effectiveJobName,
    onError: setError,
  });
  const { local, cloud, chosenGallery } = pickers;
  const scannedBytes = summary ? summary.bytes : null;

  // ---- Cards and the automatic source ---------------------------------------------------------
  const applyCards = useCallback((next: Card[]) => {
    if (!mounted.current) return;
    setSources(({ cards: old, source: current }) => {
      let chosen = current;
      const wasCard = chosen !== null && old.some((card) => card.path === chosen!.path);
      if (chosen && wasCard && !next.some((card) => card.path === chosen!.path)) chosen = null;
      if (!chosen) {
        const fresh = next.find((card) => !old.some((known) => known.path === card.path));
        if (fresh) chosen = { path: fresh.path, label: fresh.label };
      }
      return { cards: next, source: chosen };
    });
  }, []);
  const readCards = useCallback(() => {
    backend.listCards().then(applyCards, () => {});
  }, [backend, applyCards]);
  useEffect(() => {
    readCards();
    window.addEventListener('focus', readCards);
    return () => window.removeEventListener('focus', readCards);
  }, [readCards]);
  useSubscription(backend.onCardsChanged, applyCards);
  useSubscription(backend.onScanProgress, (progress: ScanProgress) => {
    if (mounted.current) setScanProgress(progress);
  });

  const chooseSource = (next: Source | null) => setSources((state) => ({ ...state, source: next }));

  // ---- Drag and drop ----------------------------------------------------------------------------
  useSubscription(backend.onDragDrop, (event: DragDrop) => {
    if (event.type === 'over') {
      setDragging(true);
      return;
    }
    setDragging(false);
    if (event.type !== 'drop') return;
    const paths = event.paths;
    const fail = () => {
      if (mounted.current) setDropError(DROP_ERROR);
    };
    if (paths.length !== 1) {
      fail();
      return;
    }
    backend.isFolder(paths[0]).then((folder) => {
      if (!mounted.current) return;
      if (!folder) return fail();
      setDropError(null);
      chooseSource({ path: paths[0], label: fileName(paths[0]) });
    }, fail);
  });

  // ---- People settings, AI cull default, unfinished jobs ---------------------------------------
  useEffect(() => {
    if (settingsOpen) return;
    let cancelled = false;
    backend.peopleSettings().then(
      (next) => {
        if (cancelled) return;
        setPeople((old) => (old.detection === next.detection && old.autoScan === next.autoScan ? old : next));
      },
      () => {},
    );
    return () => {
      cancelled = true;
    };
  }, [backend, settingsOpen]);

  useEffect(() => {
    let cancelled = false;
    backend.cullDefault().then(
      (enabled) => {
        if (!cancelled) setAiCull(enabled);
      },
      () => {},
    );
    return () => {
      cancelled = true;
    };
  }, [backend]);

  const readUnfinished = useCallback(() => {
    backend.unfinishedJobs().then(
      (list) => {
        if (mounted.current) setUnfinished(list);
      },
      () => {},
    );
  }, [backend]);
  useEffect(() => {
    readUnfinished();
  }, [readUnfinished, jobsOpen]);

  // ---- Warming ------------------------------------------------------------------------------------
  const sourcePath = source?.path ?? null;
  const busyRef = useRef(busySources);
  busyRef.current = busySources;
  useEffect(() => {
    setSummary(null);
    setEvents(null);
    setScanProgress(null);
    setEventsOpen(false);
    const busy = sourcePath !== null && busyRef.current.some((path) => pathsOverlap(path, sourcePath));
    backend.warmSource(busy ? null : sourcePath).catch(() => {});
  }, [backend, sourcePath]);

  const peopleKey = `${people.detection}/${people.autoScan}`;
  const firstPeople = useRef(peopleKey);
  useEffect(() => {
    if (peopleKey === firstPeople.current) return;
    firstPeople.current = peopleKey;
    if (sourcePath !== null) backend.warmSource(sourcePath).catch(() => {});
    // Only a change of the settings warms again; a new source warms above.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [backend, peopleKey]);

  // ---- Scanning -------------------------------------------------------------------------------
  useEffect(() => {
    if (sourcePath === null) {
      setScanning(false);
      return;
    }
    let cancelled = false;
    const scanFilters = JSON.parse(filtersText) as typeof filters;
    setScanning(true);
    backend.scanSource(sourcePath, scanFilters).then(
      (answer) => {
        if (cancelled) return;
        setSummary(answer);
        setError(null);
        if (scanFilters.fileTypes === 'all') setKindCounts({ path: sourcePath, raw: answer.raw, jpeg: answer.jpeg + answer.images });
        setScanning(false);
      },
      (failure) => {
        if (cancelled) return;
        if (String(failure) !== 'cancelled') setError(String(failure));
        setScanning(false);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [backend, sourcePath, filtersText]);

  // ---- Events, once a summary of this source exists -------------------------------------------
  const summaryPath = summary?.path ?? null;
  const haveSummary = summary !== null && sourcePath !== null;
  useEffect(() => {
    if (!haveSummary || sourcePath === null) return;
    let cancelled = false;
    backend.sourceEvents(sourcePath, gap).then(
      (answer) => {
        if (cancelled) return;
        setEvents(answer);
        if (answer.events.length >= 2 && autoOpenedFor.current !== sourcePath) {
          autoOpenedFor.current = sourcePath;
          setEventsOpen(true);
        }
      },
      (failure) => {
        if (!cancelled && String(failure) !== 'cancelled') setError(String(failure));
      },
    );
    return () => {
      cancelled = true;
    };
  }, [backend, sourcePath, haveSummary, summaryPath, gap]);

  // ---- The folder plan, 200 ms after the last change --------------------------------------------
  const fullPaths = copying ? local.filter((destination) => destination.role === 'full').map((destination) => destination.path) : [];
  const planKey = JSON.stringify([copying, fullPaths, jobNumber, jobName, cardSubfoldersOn, cardSubfolder]);
  useEffect(() => {
    const [copy, destinations, number, name, subfolders, subfolder] = JSON.parse(planKey) as [boolean, string[], string, string, boolean, string];
    let cancelled = false;
    const timer = setTimeout(() => {
      backend
        .planJobFolder({
          destinations,
          jobNumber: number,
          jobName: name.trim(),
          cardSubfolders: copy && subfolders ? { number: null, name: subfolder.trim() } : null,
        })
        .then(
          (answer) => {
            if (!cancelled) setPlan(answer);
          },
          () => {
            if (!cancelled) setPlan(null);
          },
        );
    }, PLAN_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [backend, planKey]);

  // ---- AI cull and select-first -------------------------------------------------------------------
  const { selectsToFull } = pickers;
  const turnCull = (on: boolean) => {
    setAiCull(on);
    backend.setCullDefault(on).catch(() => {});
    if (!on) {
      selectsToFull();
      setSelectFirst(false);
    }
  };
  const chooseStart = (value: 'full' | 'select') => {
    if (value === 'full') {
      setSelectFirst(false);
      return;
    }
    setSelectFirst(true);
    if (!aiCull) turnCull(true);
  };

  // ---- RAW originals follow the other choices -----------------------------------------------------
  const allowed = originalsAllowed(account);
  useEffect(() => {
    setOriginals((mode) => adjustOriginals(mode, { publishing, allowed, aiCull, selectFirst }));
  }, [publishing, allowed, aiCull, selectFirst]);

  // ---- Upload probe, at once and every two minutes while the job publishes -------------------------
  useEffect(() => {
    if (!publishing) return;
    let live = true;
    let asked = 0;
    const probe = () => {
      const mine = ++asked;
      backend.uploadProbe().then(
        (mbps) => {
          if (!live || mine !== asked) return;
          setUploadMbps(mbps);
          setOnline(true);
        },
        () => {
          if (live && mine === asked) setOnline(false);
        },
      );
    };
    const systemChanged = () => {
      setOnline(navigator.onLine);
      probe();
    };
    probe();
    const timer = setInterval(probe, PROBE_EVERY_MS);
    window.addEventListener('online', systemChanged);
    window.addEventListener('offline', systemChanged);
    return () => {
      live = false;
      clearInterval(timer);
      window.removeEventListener('online', systemChanged);
      window.removeEventListener('offline', systemChanged);
    };
  }, [backend, publishing]);

  // ---- Source speed, once per source choice and path --------------------------------------------
  // A new choice of source measures again even when it names the same path: the card may be
  // another one in the same reader.
  const measuredFor = useRef<{ source: Source | null; path: string | null }>({ source: null, path: null });
  const speedAsked = useRef(0);
  useEffect(() => {
    // A summary of the source chosen before this one is about to be replaced: wait for this one's.
    if (summary === null || source === null || summary.path !== source.path) return;
    const last = measuredFor.current;
    if (last.source === source && last.path === summary.path) return;
    measuredFor.current = { source, path: summary.path };
    const mine = ++speedAsked.current;
    setSourceSpeed(null);
    backend.sourceSpeed(summary.path).then(
      (speed) => {
        if (mounted.current && mine === speedAsked.current) setSourceSpeed(speed);
      },
      () => {
        if (mounted.current && mine === speedAsked.current) setSourceSpeed('failed');
      },
    );
  }, [backend, summary, source]);

  // ---- Blocking reasons and the start ---------------------------------------------------------
  const changeFilters = (change: Filters) => setFilterSet((set) => mergeFilters(set, sourcePath, change));
  const kindsHere = kindCounts !== null && kindCounts.path === sourcePath ? kindCounts : null;
  const oneKindOnly = kindsHere !== null && ((kindsHere.raw > 0 && kindsHere.jpeg === 0) || (kindsHere.jpeg > 0 && kindsHere.raw === 0));
  const splitOffered =
    filters.fileTypes === 'all' && (kindCounts === null || kindCounts.path !== sourcePath || (kindCounts.raw > 0 && kindCounts.jpeg > 0));
  const blocking = blockingReason({
    source,
    summary,
    scanning,
    scanProgress,
    copying,
    publishing,
    selectFirst,
    local,
    cloud,
    renameError: renameError(rename, effectiveJobName) !== null,
    scannedBytes,
    gallery: chosenGallery,
  });

  // ---- Estimates -------------------------------------------------------------------------------
  const estimates: EstimateInputs = {
    summary,
    account,
    copying,
    publishing,
    selectFirst,
    sourceSpeed,
    driveSpeeds: copying ? local.map((destination) => destination.speed) : [],
    uploadMbps,
    online,
    longEdge,
    quality,
  };
  const copySeconds = copyEstimate(estimates);
  const uploadSeconds = uploadEstimate(estimates);
  const footer = footerStatus({ ...estimates, blocking, accountOffline: account.offline });

  const upgrade = () => {
    backend.openPlanPage().catch((failure) => {
      if (mounted.current) setError(String(failure));
    });
  };

  const start = async (queue: boolean) => {
    if (blocking !== null || !source) return;
    setStarting(true);
    setError(null);
    try {
      if (!queue) {
        const busy = await backend.busySource(source.path);
        if (!mounted.current) return;
        if (busy) {
          setBusyJob(busy);
          setStarting(false);
          return;
        }
      }
      const jobId = await backend.startJob(
        startRequest({
          queue,
          source,
          copying,
          publishing,
          selectFirst,
          local,
          cloud,
          gallery: chosenGallery,
          collectionId: pickers.collectionId,
          previewLongEdge: longEdge,
          previewQuality: quality,
          split: { on: split && splitOffered, raw: rawFolder, jpeg: jpegFolder },
          review,
          cull: aiCull,
          originals,
          filters,
          jobNumber,
          jobName,
          cardSubfolder,
          rename: renameRecord(rename, effectiveJobName),
        }),
      );
      if (mounted.current) onStarted(jobId);
    } catch (failure) {
      if (!mounted.current) return;
      setError(String(failure));
      setStarting(false);
    }
  };

  const stopAndStart = async (job: BusyJob) => {
    setBusyJob(null);
    try {
      await backend.stopJob(job.id);
    } catch (failure) {
      if (mounted.current) setError(String(failure));
      return;
    }
    if (mounted.current) await start(true);
  };

  const resume = async (job: JobSummary) => {
    try {
      await backend.resumeJob(job.id);
      if (mounted.current) onStarted(job.id);
    } catch (failure) {
      if (mounted.current) setError(String(failure));
    }
  };

  const discard = async (job: JobSummary) => {
    setDiscarding(null);
    try {
      await backend.discardJob(job.id);
    } catch (failure) {
      if (mounted.current) setError(String(failure));
    }
    readUnfinished();
  };

  const pickSource = async () => {
    const chosen = await backend.pickFolder('Choose the folder to vedeve');
    if (chosen !== null && mounted.current) chooseSource({ path: chosen, label: fileName(chosen) });
  };

  // ---- Summaries ------------------------------------------------------------------------------
  const filtered = summary !== null && summary.files !== summary.sourceFiles;
  const sourceSummary = summary && source
    ? `${source.label} · ${filtered ? `${formatCount(summary.files)} of ${formatCount(summary.sourceFiles)}` : formatCount(summary.files)} files · ${formatBytes(summary.bytes)}`
    : source
      ? 'Reading the card…'
      : cards.length > 0
        ? 'Card detected'
        : 'Waiting for a card…';
  const drives = local.length;
  const backupsSummary = selectFirst
    ? drives > 0
      ? `${formatCount(drives)} ${drives === 1 ? 'drive' : 'drives'} · selects only`
      : 'Add a drive for your selects'
    : drives > 0
      ? `${formatCount(drives)} ${drives === 1 ? 'drive' : 'drives'}${cloud.length > 0 ? ` + ${formatCount(cloud.length)} cloud` : ''} · verified copy`
      : cloud.length > 0
        ? `${plural(cloud.length, 'cloud folder', 'cloud folders')} · verified copy`
        : 'Add a backup drive';
  const noRoom = local.some((destination) => destination.drive !== null && scannedBytes !== null && destination.drive.free < scannedBytes);
  const backupsReady = (selectFirst ? drives > 0 : drives + cloud.length > 0) && !noRoom;
  const galleryReady = chosenGallery !== null;
  const gallerySummary = chosenGallery ? `${chosenGallery.title} · previews` : 'Choose a gallery';
  const sourceReady = summary !== null;

  const stages: { label: string; summary: string; icon: ReactNode; ready: boolean; waiting?: boolean }[] = [
    { label: 'Source', summary: sourceSummary, icon: <Icon name={source && !isCard ? 'folder' : 'card'} />, ready: sourceReady, waiting: !source },
  ];
  if (copying) stages.push({ label: 'Backups', summary: backupsSummary, icon: <Icon name="drive" />, ready: backupsReady });
  if (publishing) stages.push({ label: 'VuskFolio', summary: gallerySummary, icon: <img src={markUrl} alt="" width={16} height={16} />, ready: galleryReady });

  const hint = jobFolderHint(plan, copying, cardSubfoldersOn);
  const cardSubfolderTitle =
    cardSubfolder.trim() === '' ? 'Type a name to put this card in its own folder' : plan?.cardFolder ? `This card goes to /${plan.cardFolder}` : '';

  const previewLines = useMemo(() => {
    if (local.length === 0 || plan === null || plan.folder === null) return null;
    const root = local[0].path.replace(/[/\\]+$/, '');
    const separator = local[0].path.includes('\\') ? '\\' : '/';
    const parts = [root];
    if (plan.folder !== '') parts.push(plan.folder);
    if (plan.cardFolder) parts.push(plan.cardFolder);
    const base = parts.join(separator);
    const ends = split && splitOffered ? [rawFolder || 'RAW', jpegFolder || 'JPEG'] : [null];
    return ends.map((end) => `${end === null ? base : `${base}${separator}${end}`}${separator}‹path on card›`);
  }, [local, plan, split, splitOffered, rawFolder, jpegFolder]);

  const facts: string[] = [];
  if (summary) {
    facts.push(filtered ? `${formatCount(summary.files)} of ${formatCount(summary.sourceFiles)} files` : `${formatCount(summary.files)} files`);
    facts.push(filtered ? `${formatBytes(summary.bytes)} of ${formatBytes(summary.sourceBytes)}` : formatBytes(summary.bytes));
    if (summary.raw > 0) facts.push(`${formatCount(summary.raw)} RAW`);
    if (summary.jpeg > 0) facts.push(`${formatCount(summary.jpeg)} JPEG`);
    if (summary.pairs > 0) facts.push(`${formatCount(summary.pairs)} pairs`);
  }

  return (
    <div className="new-job">
      <h1 className="visually-hidden">New vedeve job</h1>

      {unfinished.map((job) => {
        const name = [job.jobNumber ?? '', job.jobName ?? ''].filter((part) => part !== '').join(' ') || job.galleryTitle || job.sourceLabel;
        return (
          <div key={job.id} className="unfinished-banner" role="region" aria-label={`Unfinished job · ${name}`}>
            <Icon name="warning" />
            <div className="unfinished-banner__text">
              <strong>Unfinished job · {name}</strong>
              <span className="caption">
                {job.sourceLabel} · started {formatClock(job.createdAt)} · verified copies and finished uploads are kept
              </span>
            </div>
            <Button variant="ghost" onClick={() => setDiscarding(job)}>
              Discard
            </Button>
            <Button onClick={() => void resume(job)}>Resume</Button>
          </div>
        );
      })}

      <div className="new-job__head">
        <ViewSwitch<JobMode>
          ariaLabel="What this job does"
          value={mode}
          onChange={setMode}
          options={[
            { value: 'copy', label: 'Copy', icon: 'drive' },
            { value: 'upload', label: 'Upload', icon: 'resumable' },
            { value: 'both', label: 'Copy + upload', icon: 'layers' },
          ]}
        />
        <ol className="pipeline" aria-label="Job pipeline">
          {stages.map((stage, index) => (
            <Stage
              key={stage.label}
              number={index + 1}
              label={stage.label}
              summary={stage.summary}
              icon={stage.icon}
              ready={stage.ready}
              waiting={stage.waiting}
              live={stages.slice(0, index).every((earlier) => earlier.ready)}
            />
          ))}
        </ol>
      </div>

      <div className="job-fields">
        <label className="job-fields__cell">
          <span className="vusk-field__label">
            Job number <span className="job-fields__tag">optional</span>
          </span>
          <input className="vusk-input mono" maxLength={32} placeholder="2411" value={jobNumber} onChange={(event) => setJobNumber(event.target.value)} />
        </label>
        <label className="job-fields__cell job-fields__cell--wide">
          <span className="vusk-field__label">
            Job name <span className="job-fields__tag">optional</span>
          </span>
          <input
            className="vusk-input"
            maxLength={100}
            placeholder={copying ? 'Smith Wedding' : defaultName || 'Smith Wedding'}
            value={jobName}
            onChange={(event) => setJobName(event.target.value)}
          />
        </label>
        {copying && (
          <label className="job-fields__cell" title={cardSubfolderTitle}>
            <span className="vusk-field__label">
              Card subfolder <span className="job-fields__tag">optional</span>
            </span>
            <input
              className="vusk-input"
              maxLength={60}
              placeholder="e.g. Ceremony"
              value={cardSubfolder}
              onChange={(event) => setCardSubfolder(event.target.value)}
            />
          </label>
        )}
        {copying && (
          <TotalBackup
            summaryBytes={summary ? summary.bytes : null}
            drives={local.length}
            selectFirst={selectFirst}
            copySeconds={copySeconds}
            measuring={measuring(estimates)}
          />
        )}
        <p className="job-fields__hint caption">
          {hint.text}
          {hint.sample && <span className="mono">name (2)</span>}
        </p>
      </div>

      <div className="new-job__columns">
        <section className="new-job__column" aria-labelledby="new-job-source">
          <div className="column-head">
            <h2 id="new-job-source" className="column-head__title">
              Source
            </h2>
            {source && <span className="caption">{scanning ? 'Scanning…' : isCard ? 'Card detected' : 'Folder'}</span>}
          </div>
          {!source ? (
            <div className="drop-zone" data-dragging={dragging || undefined}>
              <Icon name="card" size={28} />
              <strong>{dragging ? 'Drop to use this folder' : 'Insert a memory card'}</strong>
              <span className="caption">
                {dragging
                  ? 'The card or folder becomes the source. Nothing on it changes.'
                  : 'We detect SD, CFexpress and USB readers automatically, or drag a folder here.'}
              </span>
              {dropError && !dragging && (
                <p role="alert" className="tone-danger drop-zone__error">
                  {dropError}
                </p>
              )}
              <Button onClick={() => void pickSource()}>Choose a folder</Button>
              {cards.map((card) => (
                <Button key={card.path} variant="link" onClick={() => chooseSource({ path: card.path, label: card.label })}>
                  {card.label}
                </Button>
              ))}
            </div>
          ) : (
            <div className="source-tile">
              <div className="source-tile__head">
                <button
                  type="button"
                  className="source-tile__remove"
                  title="Remove this source"
                  aria-label="Remove this source"
                  onClick={() => chooseSource(null)}
                >
                  <span className="source-tile__kind">
                    <Icon name={isCard ? 'card' : 'folder'} />
                  </span>
                  <span className="source-tile__cross">
                    <Icon name="close" />
                  </span>
                </button>
                <div className="source-tile__names">
                  <strong title={source.path}>{source.label}</strong>
                  <span className="mono">{source.path}</span>
                </div>
              </div>
              <ul className="source-tile__facts" aria-label="Source facts">
                {summary ? (
                  <>
                    {facts.map((fact) => (
                      <li key={fact}>{fact}</li>
                    ))}
                    {summary.undated > 0 && <li className="tone-warning">{formatCount(summary.undated)} dated by modified time</li>}
                    {summary.images > 0 && <li>{formatCount(summary.images)} PNG/TIFF/WebP</li>}
                    {summary.video > 0 && <li>{plural(summary.video, 'video', 'videos')}</li>}
                    {summary.other > 0 && <li>{formatCount(summary.other)} other</li>}
                    {summary.unsupported > 0 && <li title="Backed up, but not published to the gallery">{formatCount(summary.unsupported)} not publishable</li>}
                  </>
                ) : (
                  <li>Reading the card…</li>
                )}
              </ul>
              {summary && summary.unreadable.length > 0 && (
                <p className="caption tone-warning" title={summary.unreadable.join(', ')}>
                  {summary.unreadable.length === 1
                    ? "1 folder couldn't be read and was skipped"
                    : `${formatCount(summary.unreadable.length)} folders couldn't be read and were skipped`}
                </p>
              )}
              {summary && summary.linksOutside.length > 0 && (
                <p className="caption tone-warning" title={summary.linksOutside.join(', ')}>
                  {summary.linksOutside.length === 1
                    ? '1 link leads outside this folder and was skipped'
                    : `${formatCount(summary.linksOutside.length)} links lead outside this folder and were skipped`}
                </p>
              )}
              {cards.length > 1 && (
                <SelectMenu
                  ariaLabel="Change card"
                  value={isCard ? source.path : ''}
                  placeholder="Cards"
                  options={cards.map((card) => ({ value: card.path, label: card.label }))}
                  onChange={(path) => {
                    const card = cards.find((entry) => entry.path === path);
                    if (card) chooseSource({ path: card.path, label: card.label });
                  }}
                />
              )}
            </div>
          )}
          {summary && (
            <div className="vusk-panel source-rows">
              <EventsRow
                backend={backend}
                source={summary.path}
                answer={events}
                record={filters}
                progress={scanProgress}
                onOpen={() => setEventsOpen(true)}
              />
              {people.detection && (
                <PeopleRow
                  value={filters.people}
                  onChange={(value) => changeFilters({ people: value })}
                  progress={scanProgress}
                  facesUnknown={summary.facesUnknown}
                  autoScan={people.autoScan}
                />
              )}
              <SwitchRow
                label="AI cull"
                hint={selectFirst ? 'Scores every photo on the card so you can pick' : 'Scores every photo while it copies'}
                checked={aiCull}
                onChange={turnCull}
                icon="similar"
              />
            </div>
          )}
        </section>

        {copying && (
          <section className="new-job__column" aria-labelledby="new-job-backups">
            <div className="column-head">
              <h2 id="new-job-backups" className="column-head__title">
                Backup destinations
              </h2>
            </div>
            <div className="start-with">
              <span className="vusk-field__label">Start with</span>
              <ViewSwitch<'full' | 'select'>
                fill
                ariaLabel="Start with a full copy or select first"
                value={selectFirst ? 'select' : 'full'}
                onChange={chooseStart}
                options={[
                  { value: 'full', label: 'Full copy', icon: 'drive' },
                  { value: 'select', label: 'Select first', icon: 'image' },
                ]}
              />
              <p className="caption">
                {selectFirst
                  ? 'Pick straight from the card. Only your selects are copied, so keep the card in until they are.'
                  : 'The whole card is copied and verified, then you pick.'}
              </p>
            </div>
            <BackupDestinations
              backend={backend}
              pickers={pickers}
              scannedBytes={scannedBytes}
              aiCull={aiCull}
              selectFirst={selectFirst}
              settingsOpen={settingsOpen}
            />
            {local.length + cloud.length > 0 && !oneKindOnly && (
              <div className="vusk-panel">
                <FileTypesRow value={filters.fileTypes} onChange={(value) => changeFilters({ fileTypes: value })} />
                {splitOffered && (
                  <>
                    <SwitchRow label="Split RAW and JPEG" hint={`/${rawFolder || 'RAW'} and /${jpegFolder || 'JPEG'} subfolders`} checked={split} onChange={setSplit} />
                    {split && (
                      <div className="split-folders">
                        <label>
                          <span className="vusk-field__label">RAW folder</span>
                          <input className="vusk-input" maxLength={64} value={rawFolder} onChange={(event) => setRawFolder(event.target.value)} />
                        </label>
                        <label>
                          <span className="vusk-field__label">JPEG folder</span>
                          <input className="vusk-input" maxLength={64} value={jpegFolder} onChange={(event) => setJpegFolder(event.target.value)} />
                        </label>
                      </div>
                    )}
                  </>
                )}
              </div>
            )}
            <RenameEditor state={rename} onChange={setRename} effectiveJobName={effectiveJobName} />
            {local.length > 0 && (
              <div className="folder-preview" role="group" aria-label="Files go to">
                <span className="vusk-field__label">Files go to</span>
                {previewLines === null ? (
                  <p className="caption">Add a backup destination</p>
                ) : (
                  <>
                    <p className="caption">
                      {local.length > 1 ? `The same folder on all ${formatCount(local.length)} destinations` : 'Folders on the card are kept as they are'}
                    </p>
                    {previewLines.map((line) => (
                      <p key={line} className="mono folder-preview__line">
                        {line}
                      </p>
                    ))}
                  </>
                )}
              </div>
            )}
          </section>
        )}

        {publishing && (
          <section className="new-job__column" aria-label="Publish to VuskFolio">
            <PublishHead pickers={pickers} />
            <GalleryPickers pickers={pickers} />
            <PublishOptions
              account={account}
              summary={summary}
              longEdge={longEdge}
              quality={quality}
              onDelivery={(edge, q) => {
                setLongEdge(edge);
                setQuality(q);
              }}
              review={review}
              onReview={setReview}
              originals={originals}
              onOriginals={setOriginals}
              aiCull={aiCull}
              selectFirst={selectFirst}
              online={online}
              uploadMbps={uploadMbps}
              uploadSeconds={uploadSeconds}
              onUpgrade={upgrade}
            />
          </section>
        )}
      </div>

      {error !== null && (
        <p role="alert" className="new-job__error tone-danger">
          {error}
        </p>
      )}

      <footer className="new-job__footer">
        <span className="new-job__promise caption">
          <Icon name="shield" /> Originals on the card are never modified or deleted
        </span>
        <span className="new-job__status caption" aria-live="polite">
          {footer}
        </span>
        <Button variant="primary" size="toolbar" className="new-job__start" loading={starting} disabled={blocking !== null} onClick={() => void start(false)}>
          {!starting && <Icon name="play" />}
          {starting ? 'Starting…' : 'Start job'}
        </Button>
      </footer>

      {source && events && (
        <EventsDialog
          open={eventsOpen}
          backend={backend}
          source={source.path}
          answer={events}
          record={filters}
          onRegroup={(gapSecs) => {
            changeFilters({ events: null });
            setGap(gapSecs);
          }}
          onApply={(change) => {
            changeFilters(change);
            setEventsOpen(false);
          }}
          onClose={() => setEventsOpen(false)}
        />
      )}

      <ModalDialog open={busyJob !== null} compact onClose={() => setBusyJob(null)} title="This card is already being copied">
        <p>
          “{busyJob?.name}” is reading it now. Queue this job to start by itself when that one finishes, or stop it and start this one instead.
        </p>
        <div className="dialog-actions">
          <Button onClick={() => setBusyJob(null)}>Cancel</Button>
          <Button onClick={() => busyJob && void stopAndStart(busyJob)}>Stop it and start this</Button>
          <Button
            variant="primary"
            onClick={() => {
              setBusyJob(null);
              void start(true);
            }}
          >
            Queue job
          </Button>
        </div>
      </ModalDialog>

      <ModalDialog open={discarding !== null} compact onClose={() => setDiscarding(null)} title="Discard this unfinished job?">
        <p>
          It won't be offered for resuming again. Nothing is deleted: verified copies stay on your drives and published photos stay in the gallery.
        </p>
        <div className="dialog-actions">
          <Button onClick={() => setDiscarding(null)}>Keep it</Button>
          <Button variant="primary" onClick={() => discarding && void discard(discarding)}>
            Discard job
          </Button>
        </div>
      </ModalDialog>
    </div>
  );
}
