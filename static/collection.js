// The collection workspace: draws the bag cards from the bag views embedded in the page, and
// searches, filters and sorts them in place, so finding a bag among thousands needs no
// round trip. Every text goes in through textContent, never as markup.
'use strict';

(() => {
  // The views come as {fields, rows}: the keys once, then one row of values per bag.
  const data = JSON.parse(document.getElementById('bag-data').textContent);
  const bags = data.rows.map((row) => {
    const bag = {};
    data.fields.forEach((field, i) => { bag[field] = row[i]; });
    return bag;
  });
  const grid = document.getElementById('bag-grid');
  const template = document.getElementById('bag-card-template');
  const countLine = document.getElementById('bag-count');
  const search = document.getElementById('bag-search');
  const sortSelect = document.getElementById('bag-sort');
  const filters = [...document.querySelectorAll('.bag-filter')];
  const noMatches = document.getElementById('no-matches');

  const text = (value) => (value === null || value === undefined ? '' : String(value));
  const photoUrl = (path) => '/photos/' + path.split('/').map(encodeURIComponent).join('/');
  const compare = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

  // Money is stored as typed; only digits, "." and "-" count, and anything that is then no
  // plain decimal number is worth 0.
  function parseMoney(value) {
    const kept = text(value).replace(/[^0-9.-]/g, '');
    return /^-?(\d+\.?\d*|\.\d+)$/.test(kept) ? parseFloat(kept) : 0;
  }

  function idNumber(id) {
    const match = /^LF-(\d+)/.exec(id);
    return match ? Number(match[1]) : 0;
  }

  // Search ignores case and accents: "pokemon" finds "Pokémon".
  const fold = (value) => text(value).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

  const searchFields = ['id', 'name', 'brand', 'franchise', 'character', 'exclusive', 'condition',
    'storage', 'status', 'quantity', 'date_added', 'date_sold', 'sale_price', 'sales_location',
    'notes'];

  function element(tag, className, content) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  function addBadges(container, bag) {
    container.append(element('span', 'badge brand-badge', bag.brand));
    const status = element('span', 'badge status-badge', bag.status);
    status.dataset.status = text(bag.status);
    container.append(status);
    for (const key of ['franchise', 'character', 'exclusive']) {
      // "No" is the exclusive choice for a bag that is not exclusive anywhere.
      if (text(bag[key]) && !(key === 'exclusive' && bag[key] === 'No')) {
        container.append(element('span', 'badge soft', bag[key]));
      }
    }
  }

  function addFact(list, label, value) {
    list.append(element('dt', '', label), element('dd', '', text(value) || '—'));
  }

  function buildCard(entry) {
    const bag = entry.bag;
    const card = template.content.firstElementChild.cloneNode(true);
    card.dataset.index = String(entry.index);
    if (bag.image_filename) {
      const image = card.querySelector('.bag-image');
      image.src = photoUrl(bag.image_filename);
      image.alt = bag.name;
      image.hidden = false;
      card.querySelector('.no-image').hidden = true;
    }
    if (bag.is_grail) card.querySelector('.ribbon-grail').hidden = false;
    if (bag.is_duplicate) {
      const ribbon = card.querySelector('.ribbon-duplicate');
      ribbon.textContent = `Duplicate Set: ${bag.duplicate_total}`;
      ribbon.hidden = false;
    }
    card.querySelector('.bag-name').textContent = bag.name;
    card.querySelector('.bag-id').textContent = bag.id;
    addBadges(card.querySelector('.badges'), bag);
    const facts = card.querySelector('.bag-facts');
    addFact(facts, 'Brand:', bag.brand);
    addFact(facts, 'Condition:', bag.condition);
    addFact(facts, 'Storage:', bag.storage);
    if (text(bag.sales_location)) addFact(facts, 'Sales Location:', bag.sales_location);
    addFact(facts, 'Value:', bag.value);
    addFact(facts, 'Qty:', bag.quantity);
    if (bag.is_duplicate) addFact(facts, 'Duplicate Listings:', bag.duplicate_listings);
    if (text(bag.date_sold)) addFact(facts, 'Date Sold:', bag.date_sold);
    if (text(bag.sale_price)) addFact(facts, 'Sale Price:', bag.sale_price);
    return card;
  }

  const entries = bags.map((bag, index) => ({
    bag,
    index,
    search: fold(searchFields.map((key) => text(bag[key])).join(' ')),
    number: idNumber(text(bag.id)),
    nameKey: text(bag.name).toLowerCase(),
    brandKey: text(bag.brand).toLowerCase(),
    franchiseKey: text(bag.franchise).toLowerCase(),
    date: text(bag.date_added),
    value: parseMoney(bag.value),
    grail: bag.is_grail ? 1 : 0,
    duplicate: bag.is_duplicate ? 1 : 0,
    duplicateTotal: Number(bag.duplicate_total) || 0,
    card: null,
  }));

  const byName = (a, b) => compare(a.nameKey, b.nameKey);
  const orders = {
    'id-asc': (a, b) => compare(a.number, b.number),
    'name-asc': byName,
    'name-desc': (a, b) => compare(b.nameKey, a.nameKey),
    'value-desc': (a, b) => compare(b.value, a.value) || byName(a, b),
    'value-asc': (a, b) => compare(a.value, b.value) || byName(a, b),
    'date-desc': (a, b) => compare(b.date, a.date) || compare(b.number, a.number),
    'date-asc': (a, b) => compare(a.date, b.date) || compare(a.number, b.number),
    'brand-asc': (a, b) => compare(a.brandKey, b.brandKey) || byName(a, b),
    'franchise-asc': (a, b) => compare(a.franchiseKey, b.franchiseKey) || byName(a, b),
    'grail-first': (a, b) => (b.grail - a.grail) || compare(b.value, a.value) || byName(a, b),
    'duplicates-first': (a, b) => (b.duplicate - a.duplicate) ||
      compare(b.duplicateTotal, a.duplicateTotal) || compare(b.value, a.value) || byName(a, b),
  };

  // Only the cards the user can reach are built: the first page of matches, and the next each
  // time the end of the list comes near. Searching, filtering and sorting work on the records,
  // so a keystroke costs the same for ten bags or a hundred thousand.
  const pageSize = 24;
  let ordered = entries;  // all bags in the chosen order
  let matches = entries;  // the bags the search and filters keep, in that order
  let shown = 0;

  function showMore() {
    const fragment = document.createDocumentFragment();
    const end = Math.min(matches.length, shown + pageSize);
    for (; shown < end; shown++) {
      const entry = matches[shown];
      if (!entry.card) entry.card = buildCard(entry);
      fragment.append(entry.card);
    }
    grid.append(fragment);
  }

  function redraw() {
    grid.replaceChildren();
    shown = 0;
    showMore();
    watchEnd();
    countLine.textContent =
      `${countLine.dataset.viewTitle}: Showing ${matches.length} of ${entries.length} bags`;
    noMatches.hidden = matches.length > 0 || entries.length === 0;
  }

  // Sorting always starts from the bag-ID text order the page was given, so ties keep it.
  function arrange() {
    const order = orders[sortSelect.value] || orders['id-asc'];
    ordered = entries.slice().sort(order);
    applyFilters();
  }

  // A bag matches when it contains every typed word, in any order.
  function applyFilters() {
    const words = fold(search.value).split(/\s+/).filter(Boolean);
    const chosen = filters.filter((select) => select.value !== '')
      .map((select) => [select.dataset.field, select.value]);
    matches = ordered.filter((entry) => {
      if (!words.every((word) => entry.search.includes(word))) return false;
      for (const [field, value] of chosen) {
        if (field === 'duplicates') {
          if ((value === 'duplicates') !== Boolean(entry.bag.is_duplicate)) return false;
        } else if (text(entry.bag[field]) !== value) {
          return false;
        }
      }
      return true;
    });
    redraw();
    rememberInAddress();
    filtersToggle.textContent = chosen.length ? `Filters (${chosen.length})` : 'Filters';
  }

  // Search, filters and sort live in the address, so a reload or Back keeps them.
  const defaultSort = sortSelect.options[0] ? sortSelect.options[0].value : '';
  function rememberInAddress() {
    const url = new URL(window.location.href);
    const put = (key, value) => {
      if (value) url.searchParams.set(key, value);
      else url.searchParams.delete(key);
    };
    put('q', search.value.trim() ? search.value : '');
    put('sort', sortSelect.value !== defaultSort ? sortSelect.value : '');
    for (const select of filters) put(select.dataset.field, select.value);
    const address = url.pathname + url.search + url.hash;
    if (address !== window.location.pathname + window.location.search + window.location.hash) {
      window.history.replaceState(window.history.state, '', address);
    }
  }

  function restoreFromAddress() {
    const params = new URLSearchParams(window.location.search);
    const offered = (select, value) => [...select.options].some((option) => option.value === value);
    if (params.has('q')) search.value = params.get('q');
    if (params.has('sort') && offered(sortSelect, params.get('sort'))) sortSelect.value = params.get('sort');
    for (const select of filters) {
      const value = params.get(select.dataset.field);
      if (value !== null && offered(select, value)) select.value = value;
    }
  }

  // The bag an action just added: drawn even when it sorts past the first cards, scrolled to and
  // highlighted.
  function showNewBag() {
    const flash = document.querySelector('[data-ql-flash-bag]');
    if (!flash) return;
    const position = matches.findIndex((entry) => text(entry.bag.id) === flash.dataset.qlFlashBag);
    if (position < 0) return;
    while (shown <= position) showMore();
    watchEnd();
    const card = matches[position].card;
    card.classList.add('is-new');
    card.scrollIntoView({ block: 'center' });
    card.focus({ preventScroll: true });
  }

  // A mark after the last card: while it is near the screen, more cards follow. Watching it
  // afresh after each page reports it again when one page was not enough to push it away.
  const sentinel = document.createElement('div');
  sentinel.className = 'grid-end';
  grid.after(sentinel);
  const observer = new IntersectionObserver((seen) => {
    if (seen.some((entry) => entry.isIntersecting) && shown < matches.length) {
      showMore();
      watchEnd();
    }
  }, { rootMargin: '1200px 0px' });
  function watchEnd() {
    observer.unobserve(sentinel);
    observer.observe(sentinel);
  }

  // ---- The detail view ----
  const detail = document.getElementById('bag-detail');

  function showDetailImage(path, name) {
    const image = document.getElementById('detail-image');
    image.hidden = !path;
    document.getElementById('detail-no-image').hidden = Boolean(path);
    if (path) {
      image.src = photoUrl(path);
      image.alt = name;
    }
  }

  function openDetail(bag) {
    document.getElementById('detail-name').textContent = bag.name;
    document.getElementById('detail-id').textContent = bag.id;
    showDetailImage(bag.image_filename, bag.name);
    const gallery = document.getElementById('detail-gallery');
    gallery.replaceChildren();
    const pictures = [];
    if (bag.master_image_filename) pictures.push(bag.master_image_filename);
    for (const photo of bag.personal_photos || []) pictures.push(photo.filename);
    if (pictures.length > 1) {
      for (const path of pictures) {
        const thumb = element('button', 'thumb');
        thumb.type = 'button';
        thumb.setAttribute('aria-label', 'Show this photo');
        const image = element('img');
        image.src = photoUrl(path);
        image.alt = '';
        image.loading = 'lazy';
        thumb.append(image);
        thumb.addEventListener('click', () => showDetailImage(path, bag.name));
        gallery.append(thumb);
      }
    }
    const badges = document.getElementById('detail-badges');
    badges.replaceChildren();
    addBadges(badges, bag);
    if (bag.is_grail) badges.append(element('span', 'badge grail-badge', 'Grail'));
    const facts = document.getElementById('detail-facts');
    facts.replaceChildren();
    const rows = [
      ['Bag ID', bag.id], ['Name', bag.name], ['Brand', bag.brand], ['Franchise', bag.franchise],
      ['Character', bag.character], ['Exclusive', bag.exclusive], ['Condition', bag.condition],
      ['Purchase Price', bag.purchase], ['Estimated Value', bag.value], ['Storage', bag.storage],
      ['Status', bag.status], ['Quantity', bag.quantity], ['Date Added', bag.date_added],
      ['Date Sold', bag.date_sold], ['Sale Price', bag.sale_price],
      ['Sales Location', bag.sales_location], ['Grail', bag.is_grail ? 'Yes' : 'No'],
      ['Duplicate Set', bag.is_duplicate
        ? `${bag.duplicate_total} pieces in ${bag.duplicate_listings} listings` : 'No'],
      ['Notes', bag.notes], ['Catalog ID', text(bag.catalog_id) || 'Not linked'],
      ['Match Status', bag.catalog_match_status], ['Catalog Source', bag.catalog_source],
      ['Last Catalog Sync', bag.catalog_last_sync],
    ];
    for (const [label, value] of rows) addFact(facts, label, value);
    document.getElementById('detail-edit').href = '/edit/' + encodeURIComponent(bag.id);
    detail.showModal();
  }

  function cardEntry(target) {
    const card = target.closest('.bag-card');
    return card ? entries[Number(card.dataset.index)] : null;
  }

  grid.addEventListener('click', (event) => {
    const entry = cardEntry(event.target);
    if (entry) openDetail(entry.bag);
  });
  // Enter on a focused card opens it. The key press is consumed here: left to the browser, it
  // would go on to press the dialog's close button, which has the focus by then.
  grid.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !event.target.classList.contains('bag-card')) return;
    const entry = cardEntry(event.target);
    if (!entry) return;
    event.preventDefault();
    openDetail(entry.bag);
  });
  // The secondary mouse button goes straight to the bag's edit page.
  grid.addEventListener('contextmenu', (event) => {
    const entry = cardEntry(event.target);
    if (!entry) return;
    event.preventDefault();
    window.location.href = '/edit/' + encodeURIComponent(entry.bag.id);
  });

  // ---- Dialogs ----
  for (const dialog of document.querySelectorAll('dialog')) {
    dialog.addEventListener('click', (event) => {
      if (event.target.closest('[data-close]')) dialog.close();
    });
  }
  const addDialog = document.getElementById('add-bag');
  const openAdd = () => {
    if (!addDialog.open) addDialog.showModal();
    document.getElementById('add-bag_name').focus();
  };
  document.getElementById('open-add-bag').addEventListener('click', openAdd);
  window.addEventListener('hashchange', () => {
    if (window.location.hash === '#add') openAdd();
  });

  // ---- Start ----
  // On a phone the filters fold away behind one button, leaving the search in view.
  const filterRow = document.getElementById('filter-row');
  const filtersToggle = document.getElementById('toggle-filters');
  filtersToggle.addEventListener('click', () => {
    const open = !filterRow.classList.contains('is-open');
    filterRow.classList.toggle('is-open', open);
    filtersToggle.setAttribute('aria-expanded', open ? 'true' : 'false');
  });
  search.addEventListener('input', applyFilters);
  for (const select of filters) select.addEventListener('change', applyFilters);
  sortSelect.addEventListener('change', arrange);
  document.getElementById('clear-filters').addEventListener('click', () => {
    search.value = '';
    for (const select of filters) select.value = '';
    applyFilters();
  });
  restoreFromAddress();
  arrange();
  showNewBag();
  if (new URLSearchParams(window.location.search).get('add') === '1' ||
      window.location.hash === '#add' || addDialog.hasAttribute('data-open-on-load')) {
    openAdd();
  }
})();
