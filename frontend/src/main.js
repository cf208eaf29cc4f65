import './style.css';
import { setStatusHandler } from './api.js';
import { drawBars, startRouter } from './router.js';
import { currentHash, loadOperator, onSessionLost } from './session.js';
import { updater } from './updater.js';

// Installed before anything asks the server, so that every answer that ends
// the session is heard, the bars' first requests included.
setStatusHandler(onSessionLost);

// Who is signed in is known before anything is drawn, so the bars and the
// first page show only what the operator's role may use. Nobody signed in
// sends the browser to the sign-in page (through the status handler).
async function start() {
  await loadOperator();
  drawBars(currentHash());
  updater.init();
  startRouter();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
