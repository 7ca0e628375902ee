// The sync wizard's selection buttons: tick or clear every candidate box of the form.
(function () {
  'use strict';
  function setAll(button, checked, attribute) {
    var form = button.closest('form');
    if (!form) return;
    var name = button.getAttribute(attribute);
    form.querySelectorAll('input[type=checkbox]').forEach(function (box) {
      if (box.name === name) box.checked = checked;
    });
  }
  document.addEventListener('click', function (event) {
    var target = event.target;
    if (!(target instanceof Element)) return;
    var all = target.closest('[data-select-all]');
    if (all) setAll(all, true, 'data-select-all');
    var none = target.closest('[data-clear-all]');
    if (none) setAll(none, false, 'data-clear-all');
  });
})();
