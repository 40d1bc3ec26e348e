// Entry script of the page.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import 'dockview-react/dist/styles/dockview.css';
import './styles.css';
import { App } from './App';
import { getSettings } from './settings';
import { applyTheme } from './theme';

window.addEventListener('unhandledrejection', (e) => {
  console.error('unhandled rejection', e.reason);
});
window.addEventListener('error', (e) => {
  console.error('uncaught error', e.error ?? e.message);
});

// colour the page before the first render
applyTheme(getSettings().theme);

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
