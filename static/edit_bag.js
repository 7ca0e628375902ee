// The edit page: the bag's delete confirmation and the size check of chosen photos. (Forms
// marked data-confirm, such as a photo's delete, are asked by the shell's navigation script.)
'use strict';

(() => {
  const confirmDelete = document.getElementById('confirm-delete');
  document.getElementById('open-delete').addEventListener('click', () => confirmDelete.showModal());
  confirmDelete.addEventListener('click', (event) => {
    if (event.target.closest('[data-close]')) confirmDelete.close();
  });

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
