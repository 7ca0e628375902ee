// The community notice opens over the catalogue page; "Dismiss for Now" closes it for this
// visit only (a dialog form), "Save Preference" posts the choice.
const notice = document.getElementById('catalog-notice');
if (notice && typeof notice.showModal === 'function' && !notice.open) notice.showModal();
