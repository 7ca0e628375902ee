// The navigation drawer and the flash message an action leaves for the page after it.
'use strict';

(() => {
  const drawer = document.querySelector('[data-ql-edge-nav]');
  const toggle = document.querySelector('[data-ql-edge-nav-toggle]');
  const backdrop = document.querySelector('[data-ql-edge-nav-backdrop]');

  function setOpen(open) {
    if (!drawer) return;
    drawer.classList.toggle('is-open', open);
    drawer.setAttribute('aria-hidden', open ? 'false' : 'true');
    if (toggle) toggle.setAttribute('aria-expanded', open ? 'true' : 'false');
    if (backdrop) backdrop.hidden = !open;
    document.body.classList.toggle('ql-edge-nav-open', open);
    if (open) {
      const first = drawer.querySelector('.is-active a, a, button');
      (drawer.querySelector('[aria-current="page"]') || first)?.focus();
    } else if (toggle && drawer.contains(document.activeElement)) {
      toggle.focus();
    }
  }

  if (drawer && toggle) {
    toggle.addEventListener('click', () => setOpen(!drawer.classList.contains('is-open')));
    drawer.querySelector('[data-ql-edge-nav-close]')?.addEventListener('click', () => setOpen(false));
    backdrop?.addEventListener('click', () => setOpen(false));
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && drawer.classList.contains('is-open')) setOpen(false);
    });
    drawer.addEventListener('click', (event) => {
      const expand = event.target.closest('[data-ql-nav-expand]');
      if (!expand) return;
      const flyout = expand.closest('.ql-nav-entry').querySelector('.ql-nav-flyout');
      const open = expand.getAttribute('aria-expanded') !== 'true';
      expand.setAttribute('aria-expanded', open ? 'true' : 'false');
      if (flyout) flyout.hidden = !open;
    });
  }

  // Every form or link marked data-confirm asks first, in the product's own dialog, which opens on
  // its safe button: Enter or Escape at once never confirms a removal.
  let confirmDialog = null;
  function askToConfirm(text, yesLabel, proceed) {
    if (!confirmDialog) {
      confirmDialog = document.createElement('dialog');
      confirmDialog.className = 'dialog confirm-dialog ql-confirm';
      confirmDialog.setAttribute('aria-labelledby', 'ql-confirm-title');
      confirmDialog.innerHTML = '<form method="dialog"><h2 id="ql-confirm-title">Please confirm</h2>' +
        '<p class="ql-confirm-text"></p><div class="dialog-actions">' +
        '<button type="submit" value="confirm" class="button danger ql-confirm-yes"></button>' +
        '<button type="submit" value="cancel" class="button ql-confirm-no">Cancel</button></div></form>';
      document.body.append(confirmDialog);
    }
    confirmDialog.querySelector('.ql-confirm-text').textContent = text;
    confirmDialog.querySelector('.ql-confirm-yes').textContent = yesLabel || 'Confirm';
    confirmDialog.returnValue = '';
    confirmDialog.onclose = () => {
      if (confirmDialog.returnValue === 'confirm') proceed();
    };
    confirmDialog.showModal();
    confirmDialog.querySelector('.ql-confirm-no').focus();
  }
  document.addEventListener('submit', (event) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || !form.dataset.confirm) return;
    event.preventDefault();
    const submit = form.querySelector('[type=submit]');
    askToConfirm(form.dataset.confirm, submit && submit.textContent.trim(), () => form.submit());
  });
  // A link that changes data (a restore) asks the same way, whatever button or key opened it: a
  // middle click or a new tab would otherwise run it unasked.
  function confirmLink(event) {
    const link = event.target instanceof Element ? event.target.closest('a[data-confirm]') : null;
    if (!link) return;
    event.preventDefault();
    askToConfirm(link.dataset.confirm, link.textContent.trim(), () => window.location.assign(link.href));
  }
  document.addEventListener('click', confirmLink);
  document.addEventListener('auxclick', confirmLink);

  // The message has been shown: its flag leaves the address, so a reload or a bookmark does not
  // tell the same news twice.
  const flash = document.querySelector('[data-ql-flash]');
  if (flash) {
    flash.querySelector('[data-ql-flash-close]')?.addEventListener('click', () => flash.remove());
    const url = new URL(window.location.href);
    const keys = [...url.searchParams.keys()].filter((key) => key === 'flash' || key.startsWith('flash_'));
    if (keys.length) {
      for (const key of keys) url.searchParams.delete(key);
      window.history.replaceState(window.history.state, '', url.pathname + url.search + url.hash);
    }
  }
})();
