// The "Settings and help" overlay: one of four sections at a time (About and updates, Connections,
// Help, Report and feedback). Only the chosen section is mounted, so each reads its data afresh
// whenever it is chosen.

import { useState } from 'react';
import type { SettingsViewProps } from '../app/views';
import { Button } from '../components/Button';
import { ViewSwitch } from '../components/ViewSwitch';
import type { ViewSwitchOption } from '../components/ViewSwitch';
import { AboutSection } from './AboutSection';
import { ConnectionsSection } from './ConnectionsSection';
import { HelpSection } from './HelpSection';
import { ReportSection } from './ReportSection';
import './settings.css';

export type SettingsSection = 'about' | 'connections' | 'help' | 'report';

const SECTIONS: ViewSwitchOption<SettingsSection>[] = [
  { value: 'about', label: 'About and updates', shortLabel: 'About', icon: 'info' },
  { value: 'connections', label: 'Connections', icon: 'resumable' },
  { value: 'help', label: 'Help', icon: 'help' },
  { value: 'report', label: 'Report and feedback', shortLabel: 'Feedback', icon: 'feedback' },
];

export function SettingsView({ backend, account, update, jobActive, onClose }: SettingsViewProps) {
  const [section, setSection] = useState<SettingsSection>('about');
  return (
    <section className="overlay settings" aria-label="Settings and help">
      <div className="vusk-page-head">
        <div>
          <h1>Settings and help</h1>
          <p className="caption">Version, updates, connections, help and feedback.</p>
        </div>
      </div>
      <ViewSwitch ariaLabel="Settings section" value={section} onChange={setSection} options={SECTIONS} />
      <div className="settings__body">
        {section === 'about' && <AboutSection backend={backend} account={account} update={update} jobActive={jobActive} />}
        {section === 'connections' && <ConnectionsSection backend={backend} signedIn={account !== null} />}
        {section === 'help' && <HelpSection backend={backend} account={account} />}
        {section === 'report' && <ReportSection backend={backend} />}
      </div>
      <footer className="settings__footer">
        <span className="caption">VuskVedeve is part of VuskFolio.</span>
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </footer>
    </section>
  );
}
