// Draws the analytics page's six charts from the figures the server embedded in the page. The
// chart library is served by this program itself, so the page works without a network.
(function () {
  'use strict';

  const dataElement = document.getElementById('analytics-data');
  if (!dataElement) return;
  const data = JSON.parse(dataElement.textContent || '{}');
  const canvases = document.querySelectorAll('canvas[data-chart]');

  if (typeof window.Chart !== 'function') {
    document.getElementById('charts-unavailable').hidden = false;
    return;
  }

  const palette = ['#7b3fc4', '#2f80c4', '#2e9d6b', '#e0a526', '#d6456d', '#5bc0be', '#9c6ade',
    '#f08a4b', '#4a5fc1', '#8aa33a', '#b05f9e', '#6b7a8f'];
  const money = new Intl.NumberFormat('en-US', { style: 'currency', currency: 'USD' });
  const count = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });
  const reduceMotion = window.matchMedia('(prefers-reduced-motion: reduce)').matches;

  Chart.defaults.font.family = getComputedStyle(document.body).fontFamily;
  Chart.defaults.color = '#5d5566';
  if (reduceMotion) Chart.defaults.animation = false;

  function colours(n) {
    return Array.from({ length: n }, (_, i) => palette[i % palette.length]);
  }

  function configFor(kind, series, isMoney) {
    const format = (value) => (isMoney ? money.format(value) : count.format(value));
    const tooltip = {
      callbacks: {
        label: (context) => {
          const value = context.parsed && typeof context.parsed === 'object'
            ? (kind === 'hbar' ? context.parsed.x : context.parsed.y)
            : context.parsed;
          return ` ${format(value)}`;
        },
      },
    };
    const dataset = { data: series.values, borderWidth: 1 };
    if (kind === 'pie' || kind === 'doughnut') {
      dataset.backgroundColor = colours(series.values.length);
      dataset.borderColor = '#fff';
      return {
        type: kind,
        data: { labels: series.labels, datasets: [dataset] },
        options: {
          maintainAspectRatio: false,
          plugins: { legend: { position: 'right', labels: { boxWidth: 12 } }, tooltip },
        },
      };
    }
    const valueAxis = { beginAtZero: true, ticks: { callback: (value) => format(value) } };
    if (!isMoney) valueAxis.ticks.precision = 0;
    if (kind === 'line') {
      Object.assign(dataset, {
        borderColor: palette[0], backgroundColor: 'rgba(123, 63, 196, 0.15)', fill: true,
        cubicInterpolationMode: 'monotone', pointRadius: 3,
      });
      return {
        type: 'line',
        data: { labels: series.labels, datasets: [dataset] },
        options: { maintainAspectRatio: false, plugins: { legend: { display: false }, tooltip },
          scales: { y: valueAxis } },
      };
    }
    dataset.backgroundColor = colours(series.values.length);
    dataset.borderRadius = 4;
    const horizontal = kind === 'hbar';
    return {
      type: 'bar',
      data: { labels: series.labels, datasets: [dataset] },
      options: {
        indexAxis: horizontal ? 'y' : 'x',
        maintainAspectRatio: false,
        plugins: { legend: { display: false }, tooltip },
        scales: horizontal ? { x: valueAxis } : { y: valueAxis },
      },
    };
  }

  for (const canvas of canvases) {
    const series = data[canvas.dataset.chart] || { labels: [], values: [] };
    new Chart(canvas, configFor(canvas.dataset.kind, series, 'money' in canvas.dataset));
    if (!series.labels.length) {
      const note = document.createElement('p');
      note.className = 'chart-empty';
      note.textContent = 'No bags to show yet.';
      canvas.parentElement.appendChild(note);
    }
  }
}());
