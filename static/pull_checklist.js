// The pull checklist: ticking a unit marks it pulled, the counts follow, and the ticks are kept
// in this browser per collection and show, so a reload while fetching bags loses nothing.

// One entry per unit, in the order the program sent them: [bag ID, unit, units of the item,
// title, item type, grail, value, brand, condition, show notes].
function drawEntry([bagId, unit, units, title, itemType, grail, value, brand, condition, notes]) {
  const make = (tag, className, text) => {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  };
  const entry = make('li', grail ? 'pull-entry is-grail' : 'pull-entry');
  const label = make('label');
  const box = make('input', 'pull-box');
  box.type = 'checkbox';
  box.dataset.unit = `${bagId}#${unit}`;
  const text = make('span', 'pull-text');
  text.append(make('span', 'pull-title', title));
  if (units > 1) text.append(make('span', 'pull-unit muted small', `Unit ${unit} of ${units}`));
  if (grail) text.append(make('span', 'badge grail', 'Grail'));
  const meta = [bagId, itemType, brand, condition].filter(Boolean).join(' · ');
  text.append(make('span', 'pull-meta muted small', meta));
  if (notes) text.append(make('span', 'pull-notes small', notes));
  label.append(box, text, make('span', 'pull-value', value));
  entry.append(label);
  return entry;
}

const page = document.querySelector('.pull-checklist');
if (page) {
  const groups = JSON.parse(document.getElementById('pull-units').textContent || '[]');
  for (const list of page.querySelectorAll('.pull-list')) {
    const fragment = document.createDocumentFragment();
    for (const unit of groups[Number(list.dataset.group)] || []) fragment.append(drawEntry(unit));
    list.append(fragment);
  }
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
