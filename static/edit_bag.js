// The edit page: the delete confirmation.
'use strict';

(() => {
  const confirmDelete = document.getElementById('confirm-delete');
  document.getElementById('open-delete').addEventListener('click', () => confirmDelete.showModal());
  confirmDelete.addEventListener('click', (event) => {
    if (event.target.closest('[data-close]')) confirmDelete.close();
  });
})();
