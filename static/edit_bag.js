// The edit page: the delete confirmations and the size check of chosen photos.
'use strict';

(() => {
  const confirmDelete = document.getElementById('confirm-delete');
  document.getElementById('open-delete').addEventListener('click', () => confirmDelete.showModal());
  confirmDelete.addEventListener('click', (event) => {
    if (event.target.closest('[data-close]')) confirmDelete.close();
  });

  // Deleting a personal photo removes its file, so it is asked first.
  for (const form of document.querySelectorAll('form[data-confirm]')) {
    form.addEventListener('submit', (event) => {
      if (!window.confirm(form.dataset.confirm)) event.preventDefault();
    });
  }

  // The server refuses photos above the size limit; saying so before the upload saves the wait.
  const photos = document.getElementById('edit-personal_photos');
  const sizeError = document.getElementById('photo-size-error');
  const limit = Number(photos?.dataset.maxBytes || 0);
  if (photos && sizeError && limit > 0) {
    photos.addEventListener('change', () => {
      const tooLarge = [...photos.files].filter((file) => file.size > limit).map((file) => file.name);
      sizeError.hidden = tooLarge.length === 0;
      if (tooLarge.length) {
        const megabytes = Math.floor(limit / (1024 * 1024));
        sizeError.textContent = `Photos may be at most ${megabytes} MB each. Too large: ${tooLarge.join(', ')}. Please choose smaller photos.`;
        photos.value = '';
      }
    });
  }
})();
