// The link page: builds the candidate and unmatched rows from the page's data, opens the
// alternatives of a row, and posts only the rows the user checked.
(() => {
  const dataElement = document.getElementById('link-data');
  const data = JSON.parse((dataElement && dataElement.textContent) || '{}');
  const candidates = data.candidates || [];
  const unmatched = data.no_match || [];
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

  const body = document.getElementById('candidate-rows');
  const rowState = [];
  candidates.forEach((c, key) => {
    const state = { catalog_id: c.catalog_id, score: c.score, match_status: c.match_status };
    rowState.push(state);
    const tr = el('tr', 'candidate');
    tr.dataset.key = String(key);
    const pick = el('td', 'pick');
    const box = el('input');
    box.type = 'checkbox';
    box.name = 'selected';
    box.value = String(key);
    box.checked = !!c.default_checked;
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
    if (c.quantity_zero_warning) local.append(pill('Quantity 0 row: unchecked by default', 'warn'));
    const onlineCell = el('td', 'online');
    const onlineBody = el('div', 'online-body');
    const onlineImage = el('div', 'online-image');
    onlineImage.append(image(c.online_image_url, c.online_bag_name));
    const onlineText = el('div');
    const onlineName = el('strong', 'online-name', c.online_bag_name);
    const onlineId = el('code', 'link-id online-id', c.catalog_id);
    const onlineBrand = line('Brand', c.online_brand || '-');
    const onlineFranchise = line('Franchise', c.online_franchise || '-');
    const onlineCharacter = line('Character', c.online_character || '-');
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
    review.addEventListener('click', () => openAlternatives(c.local_bag_name, c.alternatives || [], {
      label: 'Use This Match',
      run: (alt) => {
        state.catalog_id = alt.catalog_id;
        state.score = alt.score;
        state.match_status = 'manual_review';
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
    body.append(tr);
  });

  const hidden = (form, name, value) => {
    const input = el('input');
    input.type = 'hidden';
    input.dataset.linkField = '';
    input.name = name;
    input.value = value === undefined || value === null ? '' : String(value);
    form.append(input);
  };

  const form = document.getElementById('link-form');
  const note = el('p', 'form-note');
  note.setAttribute('role', 'status');
  form.querySelector('.link-actions').after(note);
  // Runs before the page's confirmation (which listens on the document): it fills in the checked
  // rows and the question, and the product's dialog asks before anything is posted.
  form.addEventListener('submit', (event) => {
    for (const field of form.querySelectorAll('input[data-link-field]')) field.remove();
    const checked = [...form.querySelectorAll('input[name="selected"]:checked')];
    if (!checked.length) {
      event.preventDefault();
      event.stopPropagation();
      note.textContent = 'Check at least one link to apply.';
      return;
    }
    note.textContent = '';
    form.dataset.confirm = 'Apply ' + checked.length + ' selected Orvane Web link(s) to your local collection?';
    // Only checked rows carry their fields, so a long list posts little.
    for (const box of checked) {
      const key = box.value;
      const c = candidates[Number(key)];
      const state = rowState[Number(key)];
      hidden(form, 'local_bag_id_' + key, c.local_bag_id);
      hidden(form, 'catalog_id_' + key, state.catalog_id);
      hidden(form, 'score_' + key, state.score);
      hidden(form, 'match_status_' + key, state.match_status);
      hidden(form, 'local_identity_key_' + key, c.local_identity_key);
    }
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
      view.addEventListener('click', () => openAlternatives(entry.local_bag_name, entry.alternatives, {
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
