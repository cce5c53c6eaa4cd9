import { useState } from 'react';
import type { BackendApi } from '../backend/api';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';

interface Props {
  backend: BackendApi;
  version: string;
  jobActive: boolean;
  onDetails: () => void;
}

/** Tells that a downloaded update is ready, and installs it on request while no job runs. */
export function UpdateBanner({ backend, version, jobActive, onDetails }: Props) {
  const [restarting, setRestarting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const text =
    error ??
    (jobActive
      ? `VuskVedeve ${version} is ready. It installs when you restart after this job, so uploads aren’t interrupted.`
      : `VuskVedeve ${version} is ready to install.`);

  const restart = async () => {
    setRestarting(true);
    setError(null);
    try {
      await backend.installUpdate();
    } catch (err) {
      setError(String(err));
      setRestarting(false);
    }
  };

  return (
    <div className="update-banner" role="status">
      <span className="update-banner__icon">
        <Icon name="arrowDown" />
      </span>
      <span className="update-banner__text">{text}</span>
      <Button variant="link" onClick={onDetails}>
        Details
      </Button>
      {!jobActive && (
        <Button size="small" disabled={restarting} onClick={restart}>
          {restarting ? 'Restarting…' : 'Restart to update'}
        </Button>
      )}
    </div>
  );
}
