// The pull checklist: ticking a unit marks it pulled, the counts follow, and the ticks are kept
// in this browser per collection and show, so a reload while fetching bags loses nothing.

const page = document.querySelector('.pull-checklist');
if (page) {
  const storageKey = `quorlin-pulled:${page.dataset.checklistKey}`;
  const boxes = Array.from(page.querySelectorAll('.pull-box'));
  const total = document.getElementById('pulled-count');

  const readTicks = () => {
    try {
      return new Set(JSON.parse(localStorage.getItem(storageKey) || '[]'));
    } catch {
      return new Set();
    }
  };
  const saveTicks = () => {
    const ticked = boxes.filter((box) => box.checked).map((box) => box.dataset.unit);
    try {
      if (ticked.length) localStorage.setItem(storageKey, JSON.stringify(ticked));
      else localStorage.removeItem(storageKey);
    } catch {
      // Storage may be full or switched off; the ticks then last as long as the page.
    }
  };
  const refresh = () => {
    let pulled = 0;
    for (const group of page.querySelectorAll('.pull-group')) {
      const groupBoxes = group.querySelectorAll('.pull-box');
      let groupPulled = 0;
      for (const box of groupBoxes) {
        box.closest('.pull-entry').classList.toggle('pulled', box.checked);
        if (box.checked) groupPulled += 1;
      }
      group.querySelector('.group-pulled').textContent = String(groupPulled);
      group.classList.toggle('done', groupPulled === groupBoxes.length && groupBoxes.length > 0);
      pulled += groupPulled;
    }
    if (total) total.textContent = String(pulled);
  };

  const ticked = readTicks();
  for (const box of boxes) box.checked = ticked.has(box.dataset.unit);
  refresh();
  page.addEventListener('change', (event) => {
    if (!event.target.classList.contains('pull-box')) return;
    refresh();
    saveTicks();
  });
  document.getElementById('clear-pulled')?.addEventListener('click', () => {
    for (const box of boxes) box.checked = false;
    refresh();
    saveTicks();
  });
  document.getElementById('print-checklist')?.addEventListener('click', () => window.print());
}
