// The bags a show can still take arrive once as compact rows; the list draws the rows that match
// the search (at most a few hundred at a time) and remembers what was ticked across searches.
// On submit the ticked bags travel as `bag_ids` with a `qty_<bag ID>` each.
(() => {
  const dataElement = document.getElementById('available-bags');
  const body = document.getElementById('bag-rows');
  if (!dataElement || !body) return;
  const data = JSON.parse(dataElement.textContent || '{"fields":[],"rows":[]}');
  const index = Object.fromEntries(data.fields.map((name, i) => [name, i]));
  const bags = data.rows.map((row) => {
    const bag = {};
    for (const [name, i] of Object.entries(index)) bag[name] = row[i];
    bag.search = [bag.id, bag.name, bag.brand, bag.franchise, bag.character, bag.condition,
      bag.status, bag.storage].join(' ').toLowerCase();
    return bag;
  });
  const byId = new Map(bags.map((bag) => [bag.id, bag]));
  const selected = new Map(); // bag ID -> quantity text
  const limit = 300;
  const search = document.getElementById('bag-search');
  const count = document.getElementById('bag-count');
  const more = document.getElementById('bag-more');
  const button = document.getElementById('reserve-button');
  const form = document.getElementById('add-items-form');
  const selection = document.getElementById('bag-selection');

  function cell(text, className) {
    const td = document.createElement('td');
    if (className) td.className = className;
    td.textContent = text;
    return td;
  }

  function refreshButton() {
    button.disabled = selected.size === 0;
    button.textContent = selected.size ? `Reserve ${selected.size} Selected` : 'Reserve Selected';
  }

  function row(bag) {
    const tr = document.createElement('tr');
    tr.dataset.bagId = bag.id;
    const pick = document.createElement('td');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'pick';
    box.checked = selected.has(bag.id);
    box.setAttribute('aria-label', `Reserve ${bag.name || bag.id}`);
    pick.appendChild(box);
    tr.appendChild(pick);

    const what = document.createElement('td');
    const name = document.createElement('strong');
    name.textContent = bag.name || '(no name)';
    what.appendChild(name);
    if (bag.is_grail) {
      const grail = document.createElement('span');
      grail.className = 'badge grail';
      grail.textContent = 'Grail';
      what.append(' ', grail);
    }
    const detail = document.createElement('div');
    detail.className = 'muted small';
    detail.textContent = [bag.id, bag.brand, bag.franchise, bag.character, bag.storage]
      .filter(Boolean).join(' · ');
    what.appendChild(detail);
    tr.appendChild(what);
    tr.appendChild(cell(bag.status, 'hide-narrow'));
    tr.appendChild(cell(String(bag.units), 'num'));
    tr.appendChild(cell(bag.value, 'num hide-narrow'));

    const qtyCell = document.createElement('td');
    const qty = document.createElement('input');
    qty.type = 'number';
    qty.className = 'qty';
    qty.min = '1';
    qty.value = selected.get(bag.id) || '1';
    qty.setAttribute('aria-label', `Quantity of ${bag.name || bag.id}`);
    qtyCell.appendChild(qty);
    tr.appendChild(qtyCell);

    box.addEventListener('change', () => {
      if (box.checked) selected.set(bag.id, qty.value);
      else selected.delete(bag.id);
      refreshButton();
    });
    qty.addEventListener('input', () => {
      if (qty.value && !box.checked) box.checked = true;
      if (box.checked) selected.set(bag.id, qty.value);
      refreshButton();
    });
    return tr;
  }

  function draw() {
    const words = search.value.toLowerCase().split(/\s+/).filter(Boolean);
    const matches = words.length ? bags.filter((bag) => words.every((w) => bag.search.includes(w))) : bags;
    const fragment = document.createDocumentFragment();
    for (const bag of matches.slice(0, limit)) fragment.appendChild(row(bag));
    body.replaceChildren(fragment);
    count.textContent = words.length
      ? `${matches.length} of ${bags.length} bags match`
      : `${bags.length} bags available`;
    more.hidden = matches.length <= limit;
    more.textContent = `Showing the first ${limit}; search to find the others.`;
  }

  search.addEventListener('input', draw);
  form.addEventListener('submit', (event) => {
    if (selected.size === 0) {
      event.preventDefault();
      return;
    }
    selection.replaceChildren();
    for (const [id, quantity] of selected) {
      if (!byId.has(id)) continue;
      const idInput = document.createElement('input');
      idInput.type = 'hidden';
      idInput.name = 'bag_ids';
      idInput.value = id;
      const qtyInput = document.createElement('input');
      qtyInput.type = 'hidden';
      qtyInput.name = `qty_${id}`;
      qtyInput.value = quantity;
      selection.append(idInput, qtyInput);
    }
  });
  draw();
  refreshButton();
})();
