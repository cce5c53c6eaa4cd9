import { createRoot } from 'react-dom/client';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/components.css';
import './styles/app.css';
import { App } from './app/App';
import { startBackend } from './start';

const root = createRoot(document.getElementById('root')!);
try {
  const backend = startBackend(window);
  root.render(<App backend={backend} />);
} catch (err) {
  root.render(<p className="fatal">{String(err)}</p>);
}
