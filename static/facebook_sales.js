// The sales list's bag table: a ticked bag is listed with its quantity, price, shipping and notes.
(() => {
  const labels = { qty: 'Quantity', price: 'Price', shipping: 'Shipping', notes: 'Notes' };

  function input(bag, field, value) {
    const element = document.createElement('input');
    element.className = field === 'qty' ? 'qty' : `fb-${field}`;
    element.dataset.field = field;
    if (field === 'qty') {
      element.type = 'number';
      element.min = '1';
      element.max = String(Math.max(1, bag.units));
    } else {
      element.type = 'text';
      if (field !== 'notes') {
        element.inputMode = 'decimal';
        element.placeholder = '$0.00';
      }
    }
    element.value = value;
    element.setAttribute('aria-label', `${labels[field]} for ${bag.name || bag.id}`);
    return element;
  }

  window.quorlinBagPicker({
    button: 'list-button',
    label: (n) => (n ? `Add ${n} Selected` : 'Add Selected'),
    verb: 'List',
    detail: (bag) => {
      const onHand = document.createElement('span');
      onHand.className = 'narrow-only';
      onHand.textContent = ` · ${bag.units} on hand`;
      return [bag.id, bag.brand, bag.franchise, bag.value && `${bag.value} value`, bag.storage,
        onHand];
    },
    cells: (bag) => [window.quorlinBagPicker.cell(String(bag.units), 'num hide-narrow')],
    fields: ['qty', 'price', 'shipping', 'notes'].map((name) => ({
      name,
      label: labels[name],
      blank: name === 'qty' ? '1' : '',
      make: (bag, value) => input(bag, name, value),
    })),
  });
})();
