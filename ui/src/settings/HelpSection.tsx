// "Help": four short topics on signing in, backups and uploads, file types and plan limits, and
// updates. What it says about RAW and video follows the signed-in account's plan and service.

import { useState } from 'react';
import type { ReactNode } from 'react';
import type { BackendApi } from '../backend/api';
import type { Account } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import type { IconName } from '../components/icons';
import { PlanBadge } from '../components/PlanBadge';
import { freePlan, paidPlans } from '../lib/plans';
import { accountPlan, videoState } from '../newjob/publishing';
import { errorText } from './errors';

function Topic({ icon, title, children }: { icon: IconName; title: string; children: ReactNode }) {
  return (
    <section className="vusk-panel settings-panel help-topic" aria-label={title}>
      <h2 className="settings-panel__title">
        <span className="help-topic__icon tone-accent">
          <Icon name={icon} />
        </span>
        {title}
      </h2>
      {children}
    </section>
  );
}

export function HelpSection({ backend, account }: { backend: BackendApi; account: Account | null }) {
  const [error, setError] = useState<string | null>(null);
  const open = (call: () => Promise<unknown>) => {
    setError(null);
    call().catch((err) => setError(errorText(err)));
  };
  const upgrade = (
    <>
      {' '}
      <Button variant="link" size="small" onClick={() => open(() => backend.openPlanPage())}>
        Upgrade
      </Button>
    </>
  );
  const plan = account ? accountPlan(account) : null;
  const video = videoState(account);

  return (
    <div className="settings-section">
      <Topic icon="lock" title="Signing in">
        <p>
          Sign in with your VuskFolio email and password, or choose Continue in your browser. Use the browser for Google sign-in:
          VuskFolio opens, you approve this computer, and VuskVedeve connects.
        </p>
        <p>
          VuskVedeve never keeps your password. It keeps only a VuskFolio publish key in your system’s keychain, and signing out
          removes it. If you belong to several studios, you pick the one to publish to.
        </p>
        <p>
          Forgot your password?{' '}
          <Button variant="link" size="small" onClick={() => open(() => backend.openAccountPage('forgot-password'))}>
            Reset it in VuskFolio
          </Button>
        </p>
      </Topic>

      <Topic icon="shield" title="Backups and uploads">
        <p>
          Each photo is copied to every backup drive and checked against the card. Then VuskVedeve makes a web preview and publishes
          it to your gallery. Clients can see the first photos while the rest of the card is still copying.
        </p>
        <p>
          Your originals on the card are never changed or deleted. If the internet drops, backups keep going and uploads continue
          when you’re back online. If you quit or the computer restarts, open VuskVedeve and choose Resume. Verified copies and
          finished uploads are kept, and nothing is uploaded twice.
        </p>
        <p>Turn on Approve before upload to check and straighten photos before anyone sees them.</p>
      </Topic>

      <Topic icon="image" title="File types and plan limits">
        <ul className="help-list">
          <li>
            <strong>JPEG</strong> photos publish on every plan.
          </li>
          <li>
            <strong>RAW</strong> (CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG and more) <PlanBadge /> RAW publishes on {paidPlans} plans.
            The preview comes from the image the camera stored inside the RAW. On {freePlan}, RAW files are backed up but held out of
            the gallery. When a shot was saved as RAW and JPEG, its JPEG publishes.
            {account && !plan?.raw && upgrade}
          </li>
          {video === 'server' ? (
            <li>
              <strong>Video</strong> is backed up on every plan. VuskVedeve doesn’t publish video yet, whatever your plan.
            </li>
          ) : (
            <li>
              <strong>Video</strong> (MP4, MOV, MTS and more) <PlanBadge /> Video publishes on {paidPlans} plans. It is backed up first,
              then the original file goes to the gallery unchanged. Uploads resume where they stopped after a pause, a lost
              connection or a restart. VuskFolio then processes the video before clients can play it. On {freePlan}, videos are
              backed up but not published. Proxy (.LRV) and 360° (.INSV) files are backed up only, and so are videos in a job with
              Approve before upload on.
              {account && video === 'plan' && upgrade}
            </li>
          )}
          <li>
            <strong>HEIC, PNG, TIFF and other formats</strong> are backed up and listed as skipped. They don’t get a preview.
          </li>
          <li>
            <strong>{freePlan}</strong> includes up to 5 active galleries; {paidPlans} have no gallery limit. Storage depends on your
            plan.
          </li>
        </ul>
      </Topic>

      <Topic icon="retry" title="Updating VuskVedeve">
        <p>
          Open Settings and help, then About, to see your version and check for updates. With automatic updates on, new versions
          download in the background while no job is running.
        </p>
        <p>
          A downloaded update installs only when you choose Restart to update. VuskVedeve won’t restart during a job, so uploads are
          never interrupted. Your sign-in, settings and unfinished jobs are kept.
        </p>
      </Topic>

      {error && (
        <p className="vusk-alert" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
