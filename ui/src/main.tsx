import { createRoot } from 'react-dom/client';
import './styles/fonts.css';
import './styles/tokens.css';
import './styles/base.css';
import './styles/components.css';
import './styles/app.css';
import { App } from './app/App';
import { startBackend } from './start';

// Every embedded face is asked for at once, so text never reflows when a weight first appears.
for (const weight of [200, 400, 500, 600, 700]) void document.fonts?.load(`${weight} 16px Inter`).catch(() => {});

const root = createRoot(document.getElementById('root')!);
try {
  const backend = startBackend(window);
  root.render(<App backend={backend} />);
} catch (err) {
  root.render(<p className="fatal">{String(err)}</p>);
}
