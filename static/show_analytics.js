// Draws the show analytics charts from the figures the server embedded in the page: gross, net
// and profit per show, and the hit and grail rates per show.
(function () {
  'use strict';

  const element = document.getElementById('show-chart-data');
  if (!element) return;
  const data = JSON.parse(element.textContent || '{}');
  if (!document.querySelector('canvas[data-chart]')) return;
  if (typeof window.Chart !== 'function') {
    document.getElementById('charts-unavailable').hidden = false;
    return;
  }

  const money = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });
  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
  Chart.defaults.color = '#5d5566';
  if (window.matchMedia('(prefers-reduced-motion: reduce)').matches) Chart.defaults.animation = false;

  function draw(name, config) {
    const canvas = document.querySelector(`canvas[data-chart="${name}"]`);
    if (canvas) new Chart(canvas, config);
  }

  const shortLabel = (text) => (text.length > 22 ? `${text.slice(0, 21)}…` : text);
  const options = (format, max) => ({
    responsive: true,
    maintainAspectRatio: false,
    interaction: { mode: 'index', intersect: false },
    plugins: {
      legend: { position: 'bottom' },
      tooltip: {
        callbacks: {
          title: (items) => (items.length ? items[0].label : ''),
          label: (context) => ` ${context.dataset.label}: ${format(context.parsed.y)}`,
        },
      },
    },
    scales: {
      x: { ticks: { callback(value) { return shortLabel(this.getLabelForValue(value)); }, maxRotation: 45 } },
      y: { beginAtZero: true, max, ticks: { callback: (value) => format(value) } },
    },
  });

  const sales = data.sales || { labels: [] };
  if (sales.labels.length) {
    draw('sales', {
      type: 'bar',
      data: {
        labels: sales.labels,
        datasets: [
          { label: 'Gross', data: sales.gross, backgroundColor: '#7b3fc4' },
          { label: 'Net', data: sales.net, backgroundColor: '#2f80c4' },
          { label: 'Profit', data: sales.profit, backgroundColor: '#2e9d6b' },
        ],
      },
      options: options((value) => money.format(value)),
    });
  }

  const rates = data.rates || { labels: [] };
  if (rates.labels.length) {
    draw('rates', {
      type: 'line',
      data: {
        labels: rates.labels,
        datasets: [
          { label: 'Hit rate', data: rates.hit, borderColor: '#7b3fc4', backgroundColor: '#7b3fc4', tension: 0.2 },
          { label: 'Grail rate', data: rates.grail, borderColor: '#e0a526', backgroundColor: '#e0a526', tension: 0.2 },
        ],
      },
      options: options((value) => `${value}%`, 100),
    });
  }
})();
