// The search page's "Add to Collection" buttons add the record in place: the button says what is
// happening, the status line (and the web panel's, when the page has one) says how it ended.
(function () {
  'use strict';

  function statusLines() {
    return [document.getElementById('qlOrvaneWebStatus'), document.getElementById('qlOnlineAddStatus')]
      .filter(Boolean);
  }

  function say(text, isError) {
    statusLines().forEach(function (line) {
      line.hidden = false;
      line.textContent = text;
      line.classList.toggle('error', Boolean(isError));
      line.classList.toggle('success', !isError);
    });
  }

  async function add(button) {
    var previous = button.textContent;
    button.disabled = true;
    button.textContent = 'Downloading…';
    say('Downloading catalogue bag into local collection…', false);
    var body = new FormData();
    body.append('from', 'search');
    var result;
    try {
      var response = await fetch('/api/orvane-link/add-online-bag/' + encodeURIComponent(button.dataset.onlineId), {
        method: 'POST',
        headers: { Accept: 'application/json' },
        body: body,
      });
      if (!response.ok) throw new Error('the program answered ' + response.status);
      result = await response.json();
    } catch (error) {
      button.disabled = false;
      button.textContent = previous;
      say('Download failed. Backup import mode is still available. Quorlin could not add this bag: ' +
        error.message, true);
      return;
    }
    if (result.ok) {
      button.textContent = 'Added ✓';
      button.classList.add('added');
      say('Download complete: ' + (result.bag_name || 'bag') + ' added locally.', false);
      if (typeof window.qlRefreshOrvaneWebStatus === 'function') {
        setTimeout(window.qlRefreshOrvaneWebStatus, 900);
      }
      return;
    }
    button.disabled = false;
    button.textContent = result.duplicate ? 'Already Linked' : previous;
    say(result.message || 'Add failed.', !result.duplicate);
  }

  document.addEventListener('click', function (event) {
    var button = event.target.closest('button.ql-auto-add-online');
    if (!button || button.disabled) return;
    event.preventDefault();
    add(button);
  });
})();
