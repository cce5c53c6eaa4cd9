import { useState } from 'react';
import { isNotBuilt } from '../backend/api';
import type { BackendApi } from '../backend/api';
import type { SpeedResult } from '../backend/types';
import { Icon } from '../components/icons';
import { formatClock } from '../lib/format';
import { formatMbps, rateTone } from './progress';

interface Props {
  backend: BackendApi;
  /** Bytes per second of live gallery uploads, or null when no running job uploads. */
  liveUploadRate: number | null;
}

// The back end's text when the test could not reach the service; only that failure means no internet.
const UNREACHABLE = 'Speed test could not reach the internet: ';

/** The header's internet speed indicator: live upload speed while a job uploads, else a test on demand. */
export function SpeedWidget({ backend, liveUploadRate }: Props) {
  const [result, setResult] = useState<{ speed: SpeedResult; at: Date } | null>(null);
  const [testing, setTesting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  if (liveUploadRate !== null && liveUploadRate > 0) {
    const mbps = (liveUploadRate * 8) / 1_000_000;
    const { tone, label } = rateTone(mbps);
    return (
      <span className="speed-widget" title={`Live upload speed to VuskFolio from this job · ${label}`}>
        <span className={`dot dot-${tone}`} />
        <Icon name="arrowUp" size={14} />
        {formatMbps(mbps)} Mbps to VuskFolio
      </span>
    );
  }

  if (testing) {
    return (
      <span className="speed-widget" aria-live="polite">
        <span className="vusk-spin">
          <Icon name="gauge" size={14} />
        </span>
        Testing internet…
      </span>
    );
  }

  const test = async () => {
    setTesting(true);
    setError(null);
    try {
      const speed = await backend.speedTest();
      setResult({ speed, at: new Date() });
    } catch (err) {
      setError(String(err));
    } finally {
      setTesting(false);
    }
  };

  // A failed test names its cause: no internet only when the service could not be reached, and a
  // build without the speed test says so rather than offering a retry that cannot help.
  if (error !== null && isNotBuilt(error)) {
    return (
      <span className="speed-widget" title={error}>
        <span className="dot dot-neutral" />
        Speed test unavailable
      </span>
    );
  }

  if (error !== null) {
    return (
      <button type="button" className="speed-widget speed-widget--button" title={`${error}\nClick to test again`} onClick={test}>
        <span className="dot dot-danger" />
        {error.startsWith(UNREACHABLE) ? 'No internet · retry' : 'Speed test failed · retry'}
      </button>
    );
  }

  if (result) {
    const { tone, label } = rateTone(result.speed.uploadMbps);
    return (
      <button
        type="button"
        className="speed-widget speed-widget--button"
        title={`${label} · ping ${Math.round(result.speed.pingMs)} ms · tested ${formatClock(result.at)}\nClick to test again`}
        onClick={test}
      >
        <span className={`dot dot-${tone}`} />
        <Icon name="arrowDown" size={14} />
        {formatMbps(result.speed.downloadMbps)}
        <Icon name="arrowUp" size={14} />
        {formatMbps(result.speed.uploadMbps)} Mbps
      </button>
    );
  }

  return (
    <button
      type="button"
      className="speed-widget speed-widget--button"
      title="Measure download, upload and ping (about 15 seconds)"
      onClick={test}
    >
      <Icon name="gauge" size={14} />
      Test internet speed
    </button>
  );
}
