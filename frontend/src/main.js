import './style.css';
import { drawBars, LOGIN, startRouter } from './router.js';
import { updater } from './updater.js';

function start() {
  drawBars(location.hash || LOGIN);
  updater.init();
  startRouter();
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', start);
} else {
  start();
}
