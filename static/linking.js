// The link page: builds the candidate and unmatched rows from the page's data, opens the
// alternatives of a row, and posts only the rows the user checked.
//
// The data holds every online record and reason text once; rows are arrays that point into
// those tables (their layout is written next to the function that makes them, link_page_data).
// A long list is built as it comes into view, a batch at a time, so the page shows at once. What
// each row posts lives in `rowState`, not in the page, so a row not built yet posts when it is
// checked by default, exactly as a built row would.
(() => {
  const dataElement = document.getElementById('link-data');
  const data = JSON.parse((dataElement && dataElement.textContent) || '{}');
  const records = data.records || [];
  const reasons = data.reasons || [];
  const FIRST_ROWS = 40;
  const BATCH_ROWS = 100;

  const record = (index) => {
    const r = records[index] || [];
    return { catalog_id: r[0] || '', online_bag_name: r[1] || '', online_brand: r[2] || '',
      online_franchise: r[3] || '', online_character: r[4] || '', online_exclusive: r[5] || '',
      online_image_url: r[6] || '' };
  };
  const alternativesOf = (list) => (list || []).map(([index, score, reason]) =>
    Object.assign(record(index), { score, reason: reasons[reason] || '' }));
  const candidates = (data.candidates || []).map((c) => ({
    local_bag_id: c[0], local_bag_name: c[1], local_brand: c[2], local_franchise: c[3],
    local_character: c[4], local_status: c[5], local_quantity: c[6], local_sales_location: c[7],
    local_identity_key: c[8], local_group_count: c[9], record: c[10], score: c[11],
    reason: reasons[c[12]] || '', match_status: c[13],
    default_checked: !!(c[14] & 1), duplicate_online_warning: !!(c[14] & 2),
    duplicate_online_conflict: !!(c[14] & 4), same_local_group_repeat: !!(c[14] & 8),
    alternatives: c[15],
  }));
  const unmatched = (data.no_match || []).map((e) => ({
    local_bag_id: e[0], local_bag_name: e[1], local_brand: e[2], local_franchise: e[3],
    local_character: e[4], local_identity_key: e[5], alternatives: e[6],
  }));

  const dialog = document.getElementById('alternatives-dialog');
  const dialogList = document.getElementById('alternatives-list');
  const dialogFor = document.getElementById('alternatives-for');

  const el = (tag, className, text) => {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  };
  const pill = (text, kind) => el('span', 'pill' + (kind ? ' pill-' + kind : ''), text);
  const line = (label, value) => {
    const row = el('div', 'link-line');
    row.append(el('span', 'link-label', label + ': '), el('span', '', value));
    return row;
  };
  const safeImage = (url) => /^https?:\/\//i.test(url || '') ? url : '';
  const image = (url, alt) => {
    const address = safeImage(url);
    if (!address) return el('span', 'no-image', 'No image');
    const img = el('img', 'link-thumb');
    img.src = address;
    img.alt = alt || '';
    img.loading = 'lazy';
    img.width = 56;
    img.height = 56;
    return img;
  };

  function openAlternatives(title, alternatives, onUse) {
    dialogFor.textContent = title;
    dialogList.replaceChildren();
    if (!alternatives.length) dialogList.append(el('li', 'empty', 'No close alternatives'));
    for (const alt of alternatives) {
      const item = el('li', 'alternative');
      item.append(image(alt.online_image_url, alt.online_bag_name));
      const text = el('div', 'alternative-text');
      text.append(el('strong', '', alt.online_bag_name), el('code', 'link-id', alt.catalog_id));
      text.append(line('Brand', alt.online_brand || '-'), line('Franchise', alt.online_franchise || '-'),
        line('Character', alt.online_character || '-'), line('Exclusive', alt.online_exclusive || '-'),
        el('p', 'link-reason', alt.reason));
      item.append(text, el('span', 'score', alt.score + '%'));
      const use = el('button', 'button primary', onUse.label);
      use.type = 'button';
      use.addEventListener('click', () => onUse.run(alt));
      item.append(use);
      dialogList.append(item);
    }
    dialog.showModal();
  }
  document.getElementById('close-alternatives').addEventListener('click', () => dialog.close());

  // What each candidate posts: checked or not, and its record as proposed until the user picks
  // another.
  const rowState = candidates.map((c) => ({
    checked: !!c.default_checked, catalog_id: record(c.record).catalog_id, score: c.score,
    match_status: c.match_status,
  }));
  const body = document.getElementById('candidate-rows');
  const buildRow = (c, key) => {
    const online = record(c.record);
    const state = rowState[key];
    const tr = el('tr', 'candidate');
    tr.dataset.key = String(key);
    const pick = el('td', 'pick');
    const box = el('input');
    box.type = 'checkbox';
    box.checked = state.checked;
    box.addEventListener('change', () => { state.checked = box.checked; });
    box.setAttribute('aria-label', 'Link ' + c.local_bag_name);
    pick.append(box);
    const scoreCell = el('td', 'score-cell');
    const scoreText = el('strong', 'score', c.score + '%');
    const statusText = el('span', 'match-status', c.match_status);
    scoreCell.append(scoreText, el('br'), statusText);
    const local = el('td', 'local');
    local.append(el('strong', '', c.local_bag_name), el('code', 'link-id', c.local_bag_id),
      line('Brand', c.local_brand || '-'), line('Franchise', c.local_franchise || '-'),
      line('Character', c.local_character || '-'), line('Status', c.local_status || 'blank'),
      line('Quantity', c.local_quantity || '1'));
    if (c.local_sales_location) local.append(line('Sales location', c.local_sales_location));
    if (c.local_group_count > 1) local.append(pill(c.local_group_count + ' local rows in this bag group', 'info'));
    const onlineCell = el('td', 'online');
    const onlineBody = el('div', 'online-body');
    const onlineImage = el('div', 'online-image');
    onlineImage.append(image(online.online_image_url, online.online_bag_name));
    const onlineText = el('div');
    const onlineName = el('strong', 'online-name', online.online_bag_name);
    const onlineId = el('code', 'link-id online-id', online.catalog_id);
    const onlineBrand = line('Brand', online.online_brand || '-');
    const onlineFranchise = line('Franchise', online.online_franchise || '-');
    const onlineCharacter = line('Character', online.online_character || '-');
    onlineText.append(onlineName, onlineId, onlineBrand, onlineFranchise, onlineCharacter);
    onlineBody.append(onlineImage, onlineText);
    onlineCell.append(onlineBody);
    const reasonCell = el('td', 'reason');
    const reasonText = el('p', 'link-reason', c.reason);
    reasonCell.append(reasonText);
    if (c.duplicate_online_conflict) reasonCell.append(pill('Online ID also matched a different local bag group', 'warn'));
    else if (c.same_local_group_repeat) reasonCell.append(pill('Same online ID repeated for same local bag group', 'warn'));
    else if (c.duplicate_online_warning) reasonCell.append(pill('Online ID repeated', 'warn'));
    if (c.score >= 96 && !c.default_checked) reasonCell.append(pill('High score, unchecked due repeat/quantity safety', 'warn'));
    else if (c.score < 90) reasonCell.append(pill('Blocked from bulk apply under 90%', 'warn'));
    else if (c.score < 96) reasonCell.append(pill('Review manually before checking', 'info'));
    const review = el('button', 'button small', 'Review Matches');
    review.type = 'button';
    // The alternatives become records only when the review opens.
    review.addEventListener('click', () => openAlternatives(c.local_bag_name, alternativesOf(c.alternatives), {
      label: 'Use This Match',
      run: (alt) => {
        state.catalog_id = alt.catalog_id;
        state.score = alt.score;
        state.match_status = 'manual_review';
        state.checked = true;
        box.checked = true;
        scoreText.textContent = alt.score + '%';
        statusText.textContent = 'manual_review';
        onlineName.textContent = alt.online_bag_name;
        onlineId.textContent = alt.catalog_id;
        onlineBrand.lastChild.textContent = alt.online_brand || '-';
        onlineFranchise.lastChild.textContent = alt.online_franchise || '-';
        onlineCharacter.lastChild.textContent = alt.online_character || '-';
        onlineImage.replaceChildren(image(alt.online_image_url, alt.online_bag_name));
        reasonText.textContent = alt.reason || 'Manually selected alternate match';
        tr.classList.add('manual');
        dialog.close();
      },
    }));
    reasonCell.append(review);
    tr.append(pick, scoreCell, local, onlineCell, reasonCell);
    return tr;
  };

  // Rows are built in order; `built` of them are on the page.
  let built = 0;
  const progress = document.getElementById('candidate-progress');
  const more = document.getElementById('more-candidates');
  const buildRows = (count) => {
    const end = Math.min(candidates.length, built + count);
    const rows = document.createDocumentFragment();
    for (; built < end; ++built) rows.append(buildRow(candidates[built], built));
    body.append(rows);
    if (progress) {
      progress.textContent = built < candidates.length
        ? 'Showing ' + built + ' of ' + candidates.length + ' candidates; more appear as you scroll.'
        : '';
    }
    if (more) more.hidden = built >= candidates.length;
  };
  if (body) {
    buildRows(FIRST_ROWS);
    if (built < candidates.length && progress) {
      const watcher = new IntersectionObserver((entries) => {
        if (!entries.some((entry) => entry.isIntersecting)) return;
        buildRows(BATCH_ROWS);
        if (built >= candidates.length) {
          watcher.disconnect();
          return;
        }
        // The observer speaks only when the marker enters or leaves the margin; a reader already
        // at the bottom when a batch lands would otherwise wait for rows that never come.
        // Observing again reports where the marker is now.
        watcher.unobserve(progress);
        watcher.observe(progress);
      }, { rootMargin: '0px 0px 1200px 0px' });
      watcher.observe(progress);
    }
    if (more) more.addEventListener('click', () => buildRows(candidates.length));
  }

  // `parent` is a fragment or a form: fields are put into a page in one insertion, since adding
  // thousands of form fields one at a time takes the browser minutes.
  const hidden = (parent, name, value) => {
    const input = el('input');
    input.type = 'hidden';
    input.name = name;
    input.value = value === undefined || value === null ? '' : String(value);
    parent.append(input);
  };

  const form = document.getElementById('link-form');
  const note = el('p', 'form-note');
  note.setAttribute('role', 'status');
  form.querySelector('.link-actions').after(note);
  const posted = el('div');
  posted.hidden = true;
  form.append(posted);
  // Runs before the page's confirmation (which listens on the document): it fills in the checked
  // rows and the question, and the product's dialog asks before anything is posted.
  form.addEventListener('submit', (event) => {
    posted.replaceChildren();
    // In list order, since the first of two rows wanting one record wins.
    const rows = [];
    rowState.forEach((state, key) => {
      if (!state.checked) return;
      const c = candidates[key];
      rows.push({ key: String(key), local_bag_id: c.local_bag_id, catalog_id: state.catalog_id,
        score: String(state.score ?? ''), match_status: state.match_status,
        local_identity_key: c.local_identity_key });
    });
    if (!rows.length) {
      event.preventDefault();
      event.stopPropagation();
      note.textContent = 'Check at least one link to apply.';
      return;
    }
    note.textContent = '';
    form.dataset.confirm = 'Apply ' + rows.length + ' selected Orvane Web link(s) to your local collection?';
    // The whole selection goes as one field: the server reads only so many parts of a post, and
    // six fields a row would cut a long list short.
    hidden(posted, 'links_json', JSON.stringify(rows));
  });

  const manualForm = document.getElementById('manual-now-form');
  const list = document.getElementById('unmatched-rows');
  for (const entry of unmatched) {
    const item = el('li', 'unmatched');
    const text = el('div');
    text.append(el('strong', '', entry.local_bag_name), el('code', 'link-id', entry.local_bag_id),
      el('span', 'muted', [entry.local_brand, entry.local_franchise, entry.local_character].filter(Boolean).join(' · ')));
    item.append(text);
    if ((entry.alternatives || []).length) {
      const view = el('button', 'button small', 'View Possible Matches');
      view.type = 'button';
      view.addEventListener('click', () => openAlternatives(entry.local_bag_name, alternativesOf(entry.alternatives), {
        label: 'Accept & Apply This Match',
        run: (alt) => {
          manualForm.replaceChildren();
          manualForm.dataset.confirm = 'Apply this reviewed Orvane Web link now?';
          hidden(manualForm, 'selected', 'manual_now');
          hidden(manualForm, 'local_bag_id_manual_now', entry.local_bag_id);
          hidden(manualForm, 'catalog_id_manual_now', alt.catalog_id);
          hidden(manualForm, 'score_manual_now', alt.score);
          hidden(manualForm, 'match_status_manual_now', 'manual_review');
          hidden(manualForm, 'local_identity_key_manual_now', entry.local_identity_key);
          dialog.close();
          manualForm.requestSubmit();
        },
      }));
      item.append(view);
    } else {
      item.append(el('span', 'muted', 'No close alternatives'));
    }
    list.append(item);
  }
})();
