// The contribution page: the override form sends the photo choice and the contributor name as
// they stand when it is sent, not as they were when the page was drawn.
(() => {
  const overrides = document.getElementById('override-form');
  if (!overrides) return;
  overrides.addEventListener('submit', () => {
    const photo = document.querySelector('input[name=include_photo][form=contribute-form]');
    const name = document.querySelector('input[name=contributor_name][form=contribute-form]');
    overrides.querySelector('input[name=include_photo]').value = photo && photo.checked ? 'yes' : '';
    overrides.querySelector('input[name=contributor_name]').value = name ? name.value : '';
  }, true);
})();
