import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './styles/index.css';
import { App } from './App';
import { loadAuth } from './stores/authStore';
import { recordsRestored } from './stores/durableRecords';
import { sessionsRestored } from './stores/sessionStore';

// The account endpoints and the preset cache are settled before the first screen.
loadAuth();

// The saved conversation's long texts, and the newer copies of the other
// saved records, are read back from the page's database before the first
// screen, so the window opens on the conversation whole and the engine gets
// it whole. A database that does not answer holds the window
// back no longer than this; its texts then come when they come.
const RESTORE_WAIT_MS = 3000;
await Promise.race([Promise.all([sessionsRestored, recordsRestored()]), new Promise((r) => setTimeout(r, RESTORE_WAIT_MS))]);

// The interface's language tag from here on lives on body (showLanguage): the
// root's, from the first paint, to begin with.
document.body.lang = document.documentElement.lang;

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
