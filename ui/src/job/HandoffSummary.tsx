// The one-line summary of a cull job's hand-off under the job title, with its folder popover.

import { useRef, useState } from 'react';
import type { HandoffStatus } from '../backend/types';
import { revealInFolder } from '../backend/api';
import { Button } from '../components/Button';
import { useDismissOnOutside } from '../components/dismissOnOutside';
import { formatClock24, formatCount } from '../lib/format';
import { commonParentFolder } from './folders';
import type { HandoffTracker } from './handoffTracker';

function notSortedNote(notSorted: number): string {
  return notSorted === 1 ? '1 photo left where it was' : `${formatCount(notSorted)} photos left where they were`;
}

function tooltipLines(status: HandoffStatus, common: string | null): string {
  const lines: string[] = [];
  if (common) lines.push(`Folder: ${common}`);
  lines.push(`Selects: ${status.selects?.path ?? 'Not on this job'}`);
  lines.push(`Others: ${status.others?.path ?? 'Not on this job'}`);
  if (status.notSorted > 0) lines.push(notSortedNote(status.notSorted));
  lines.push(...status.problems);
  return lines.join('\n');
}

export function HandoffSummary({ handoff, setError }: { handoff: HandoffTracker; setError: (error: string) => void }) {
  const [popover, setPopover] = useState(false);
  const anchor = useRef<HTMLSpanElement>(null);
  useDismissOnOutside(anchor, popover, () => setPopover(false));
  const { status, busy } = handoff;
  if (!status) return null;
  if (status.state === 'waiting') return <p className="caption handoff-summary">Sorting after the cull</p>;
  if (status.state === 'off') return <p className="caption handoff-summary">No working drive to sort for this job</p>;

  const selects = status.selects?.photos ?? 0;
  const others = status.others?.photos ?? 0;
  if (status.selectFirst && !status.copyRequested) {
    return (
      <p className="caption handoff-summary">
        Selects {formatCount(selects)} · Others {formatCount(others)} · picked on the card, nothing copied yet
      </p>
    );
  }
  const common = commonParentFolder(status.selects?.path ?? null, status.others?.path ?? null);
  const problems = status.problems.length;
  const reveal = (folder: string) => {
    revealInFolder(folder).catch((err) => setError(String(err)));
  };

  return (
    <div className="handoff-summary">
      <div className="caption handoff-summary__line" title={tooltipLines(status, common)}>
        <span>Selects {formatCount(selects)}</span>
        <span aria-hidden="true">·</span>
        <span>Others {formatCount(others)}</span>
        {common && (
          <span className="handoff-summary__folder" ref={anchor}>
            <span aria-hidden="true">→</span>
            <button
              type="button"
              className="handoff-summary__path mono"
              aria-expanded={popover}
              onClick={() => setPopover((open) => !open)}
            >
              {common}
            </button>
            <Button variant="link" size="small" onClick={() => reveal(common)}>
              Show folder
            </Button>
            {popover && (
              <div className="handoff-popover" role="dialog" aria-label="Where the photos were sorted">
                <FolderRow name="Selects" path={status.selects?.path ?? null} />
                <FolderRow name="Others" path={status.others?.path ?? null} />
                {status.notSorted > 0 && <p className="caption">{notSortedNote(status.notSorted)}</p>}
                {problems > 0 && (
                  <ul className="handoff-popover__problems tone-warning">
                    {status.problems.map((problem, index) => (
                      <li key={index}>{problem}</li>
                    ))}
                  </ul>
                )}
              </div>
            )}
          </span>
        )}
        {status.state === 'sent' && (
          <>
            <span aria-hidden="true">·</span>
            <span>{status.sentAt ? `Sent to Lightroom at ${formatClock24(status.sentAt)}` : 'Sent to Lightroom'}</span>
          </>
        )}
      </div>
      {problems > 0 && (
        <p className="caption handoff-summary__problems tone-warning">
          <span>{problems === 1 ? '1 photo could not be moved' : `${formatCount(problems)} photos could not be moved`}</span>
          {status.state === 'sorted' && (
            <>
              {' · '}
              <Button variant="link" size="small" disabled={busy !== null} onClick={handoff.sort}>
                {busy === 'sort' ? 'Sorting…' : 'Sort again'}
              </Button>
            </>
          )}
        </p>
      )}
    </div>
  );
}

function FolderRow({ name, path }: { name: string; path: string | null }) {
  return (
    <div className="handoff-popover__row">
      <span className="vusk-eyebrow">{name}</span>
      {path ? <span className="mono">{path}</span> : <span className="caption">Not on this job</span>}
    </div>
  );
}

