// The bags a sales list can still take arrive once as compact rows; the table draws the rows that
// match the search (at most a few hundred at a time) and remembers what was ticked, with its
// quantity, price, shipping and notes, across searches. On submit the ticked bags travel as
// `bag_ids` with `qty_`, `price_`, `shipping_` and `notes_` fields named after each bag ID.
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
  const selected = new Map(); // bag ID -> {qty, price, shipping, notes}
  const limit = 300;
  const search = document.getElementById('bag-search');
  const count = document.getElementById('bag-count');
  const more = document.getElementById('bag-more');
  const button = document.getElementById('list-button');
  const form = document.getElementById('add-items-form');
  const selection = document.getElementById('bag-selection');
  const fields = ['qty', 'price', 'shipping', 'notes'];

  function refreshButton() {
    button.disabled = selected.size === 0;
    button.textContent = selected.size ? `Add ${selected.size} Selected` : 'Add Selected';
  }

  function input(bag, field, values) {
    const element = document.createElement('input');
    element.className = field === 'qty' ? 'qty' : `fb-${field}`;
    element.dataset.field = field;
    if (field === 'qty') {
      element.type = 'number';
      element.min = '1';
      element.max = String(Math.max(1, bag.units));
      element.value = values.qty;
    } else {
      element.type = 'text';
      element.value = values[field];
      if (field !== 'notes') {
        element.inputMode = 'decimal';
        element.placeholder = '$0.00';
      }
    }
    const labels = { qty: 'Quantity', price: 'Price', shipping: 'Shipping', notes: 'Notes' };
    element.setAttribute('aria-label', `${labels[field]} for ${bag.name || bag.id}`);
    return element;
  }

  function row(bag) {
    const tr = document.createElement('tr');
    tr.dataset.bagId = bag.id;
    const values = selected.get(bag.id) || { qty: '1', price: '', shipping: '', notes: '' };
    const pick = document.createElement('td');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'pick';
    box.checked = selected.has(bag.id);
    box.setAttribute('aria-label', `List ${bag.name || bag.id}`);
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
    detail.textContent = [bag.id, bag.brand, bag.franchise, bag.value && `${bag.value} value`,
      bag.storage].filter(Boolean).join(' · ');
    const onHand = document.createElement('span');
    onHand.className = 'narrow-only';
    onHand.textContent = ` · ${bag.units} on hand`;
    detail.appendChild(onHand);
    what.appendChild(detail);
    tr.appendChild(what);
    const units = document.createElement('td');
    units.className = 'num hide-narrow';
    units.textContent = String(bag.units);
    tr.appendChild(units);

    const inputs = {};
    for (const field of fields) {
      const td = document.createElement('td');
      if (field === 'shipping' || field === 'notes') td.className = 'hide-narrow';
      inputs[field] = input(bag, field, values);
      td.appendChild(inputs[field]);
      tr.appendChild(td);
    }
    const remember = () => {
      if (box.checked) {
        const entry = {};
        for (const field of fields) entry[field] = inputs[field].value;
        selected.set(bag.id, entry);
      } else {
        selected.delete(bag.id);
      }
      refreshButton();
    };
    box.addEventListener('change', remember);
    for (const field of fields) {
      inputs[field].addEventListener('input', () => {
        if (inputs[field].value && !box.checked) box.checked = true;
        remember();
      });
    }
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
    const hidden = (name, value) => {
      const element = document.createElement('input');
      element.type = 'hidden';
      element.name = name;
      element.value = value;
      selection.appendChild(element);
    };
    for (const [id, entry] of selected) {
      if (!byId.has(id)) continue;
      hidden('bag_ids', id);
      for (const field of fields) hidden(`${field}_${id}`, entry[field]);
    }
  });
  draw();
  refreshButton();
})();
