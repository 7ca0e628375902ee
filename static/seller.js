// Forms that remove or delete something ask first; the question is in the form's data-confirm.
document.addEventListener('submit', (event) => {
  const form = event.target;
  const question = form.dataset && form.dataset.confirm;
  if (question && !window.confirm(question)) event.preventDefault();
});

// The bottom bag search: rows whose text holds every typed word stay visible.
const bottomSearch = document.getElementById('bottom-search');
if (bottomSearch) {
  const rows = Array.from(document.querySelectorAll('[data-search]'));
  const count = document.getElementById('bottom-count');
  bottomSearch.addEventListener('input', () => {
    const words = bottomSearch.value.toLowerCase().split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const row of rows) {
      const visible = words.every((word) => row.dataset.search.includes(word));
      row.hidden = !visible;
      if (visible) shown += 1;
    }
    if (count) count.textContent = `Showing ${shown} of ${rows.length} bottom bags`;
  });
}
