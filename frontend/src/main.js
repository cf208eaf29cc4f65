import './style.css';
import { drawBars, startRouter } from './router.js';
import { currentHash } from './session.js';
import { updater } from './updater.js';

function start() {
  drawBars(currentHash());
  updater.init();
  startRouter();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
