// The progress page of a master catalogue download reloads itself until the run has finished;
// the server then answers the same address with the result.
(function () {
  const page = document.querySelector('[data-reload-after]');
  if (!page) return;
  const wait = Number(page.getAttribute('data-reload-after')) || 2000;
  setTimeout(() => window.location.reload(), wait);
}());
