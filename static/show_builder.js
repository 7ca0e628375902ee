// The show page's bag table: a ticked bag is reserved for the show with its quantity.
(() => {
  const cell = window.quorlinBagPicker.cell;
  window.quorlinBagPicker({
    button: 'reserve-button',
    label: (n) => (n ? `Reserve ${n} Selected` : 'Reserve Selected'),
    verb: 'Reserve',
    detail: (bag) => [bag.id, bag.brand, bag.franchise, bag.character, bag.storage],
    cells: (bag) => [cell(bag.status, 'hide-narrow'), cell(String(bag.units), 'num', 'On hand'),
      cell(bag.value, 'num hide-narrow')],
    fields: [{
      name: 'qty',
      label: 'Qty',
      blank: '1',
      make: (bag, value) => {
        const qty = document.createElement('input');
        qty.type = 'number';
        qty.className = 'qty';
        qty.min = '1';
        qty.value = value;
        qty.setAttribute('aria-label', `Quantity of ${bag.name || bag.id}`);
        return qty;
      },
    }],
  });
})();
