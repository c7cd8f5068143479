import { createRoot, hydrateRoot } from 'react-dom/client';
import './styles/index.css';
import { firstScreen } from './firstScreen';
import { loadAuth } from './stores/authStore';

// The account endpoints and the preset cache are settled before the first screen.
loadAuth();

const root = document.getElementById('root')!;
const html = document.documentElement;
// The first screen drawn into the page is taken over only when this start
// draws the same (see index.html); otherwise the first render replaces it.
if (html.getAttribute('data-first-screen') === 'same') {
  hydrateRoot(root, firstScreen());
} else {
  if (html.getAttribute('data-first-screen') === 'hidden') root.textContent = '';
  html.removeAttribute('data-first-screen');
  createRoot(root).render(firstScreen());
}
