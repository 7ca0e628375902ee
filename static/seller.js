// Forms that remove or delete something ask first (their data-confirm), in the product's own
// dialog from the navigation script.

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
