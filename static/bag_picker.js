// The table that picks bags for a show or a sales list. The bags that can still be taken arrive
// once as compact rows; the table draws the rows that match the search (at most a few hundred at
// a time) and remembers what was ticked, with the values typed beside it, across searches. On
// submit the ticked bags travel as `bag_ids`, each with one `<field>_<bag ID>` per input field.
//
// A page describes its own columns:
//   button:      the submit button's id; label(n) gives its text for n ticked bags
//   verb:        how the tick box is read out ("Reserve", "List")
//   detail(bag): the parts of the line under the bag's name (blanks are left out), or a node
//   cells(bag):  the cells between the bag and its inputs
//   fields:      [{name, label, blank, cellClass, make(bag, value)}], each making one input element
// On a phone each row is a card with its inputs below the bag; a cell's `data-label` names it
// there, as the column heading does on a wide screen.
window.quorlinBagPicker = (page) => {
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
  const selected = new Map(); // bag ID -> {field name: value}
  const limit = 300;
  const search = document.getElementById('bag-search');
  const count = document.getElementById('bag-count');
  const more = document.getElementById('bag-more');
  const button = document.getElementById(page.button);
  const form = document.getElementById('add-items-form');
  const selection = document.getElementById('bag-selection');

  function refreshButton() {
    button.disabled = selected.size === 0;
    button.textContent = page.label(selected.size);
  }

  function row(bag) {
    const tr = document.createElement('tr');
    tr.dataset.bagId = bag.id;
    const values = selected.get(bag.id) ||
      Object.fromEntries(page.fields.map((field) => [field.name, field.blank]));
    const pick = document.createElement('td');
    pick.className = 'pick-box';
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.className = 'pick';
    box.checked = selected.has(bag.id);
    box.setAttribute('aria-label', `${page.verb} ${bag.name || bag.id}`);
    pick.appendChild(box);
    tr.appendChild(pick);

    const what = document.createElement('td');
    what.className = 'pick-bag';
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
    detail.append(...page.detail(bag).filter(Boolean).flatMap((part, i) =>
      (i && typeof part === 'string' ? [' · ', part] : [part])));
    what.appendChild(detail);
    tr.appendChild(what);
    for (const td of page.cells(bag)) tr.appendChild(td);

    const inputs = {};
    for (const field of page.fields) {
      const td = document.createElement('td');
      td.className = field.cellClass ? `pick-field ${field.cellClass}` : 'pick-field';
      if (field.label) td.dataset.label = field.label;
      inputs[field.name] = field.make(bag, values[field.name]);
      td.appendChild(inputs[field.name]);
      tr.appendChild(td);
    }
    const remember = () => {
      if (box.checked) {
        selected.set(bag.id, Object.fromEntries(
          page.fields.map((field) => [field.name, inputs[field.name].value])));
      } else {
        selected.delete(bag.id);
      }
      refreshButton();
    };
    box.addEventListener('change', remember);
    for (const field of page.fields) {
      inputs[field.name].addEventListener('input', () => {
        if (inputs[field.name].value && !box.checked) box.checked = true;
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
    for (const [id, values] of selected) {
      if (!byId.has(id)) continue;
      hidden('bag_ids', id);
      for (const field of page.fields) hidden(`${field.name}_${id}`, values[field.name]);
    }
  });
  draw();
  refreshButton();
};

// A table cell holding text; `label` names it on a phone's card.
window.quorlinBagPicker.cell = (text, className, label) => {
  const td = document.createElement('td');
  if (className) td.className = className;
  if (label) td.dataset.label = label;
  td.textContent = text;
  return td;
};
