// Hub pages: a link marked as a popup opens inside an overlay frame instead of leaving the hub.
'use strict';

(() => {
  const overlay = document.getElementById('hub-overlay');
  if (!overlay) return;
  const frame = document.getElementById('hub-overlay-frame');
  const close = () => overlay.close();
  // The frame is emptied on closing, so nothing keeps running behind the hub.
  overlay.addEventListener('close', () => { frame.src = 'about:blank'; });
  overlay.addEventListener('click', (event) => {
    if (event.target === overlay || event.target.closest('[data-close]')) close();
  });
  document.addEventListener('click', (event) => {
    const link = event.target.closest('a[data-hub-popup]');
    if (!link) return;
    event.preventDefault();
    document.getElementById('hub-overlay-title').textContent = link.textContent;
    frame.src = link.href;
    overlay.showModal();
  });
})();
