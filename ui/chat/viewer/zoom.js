// Magnifying and panning the viewer's image.

const SCALE_MAX = 8;
const KEY_FACTOR = 1.5;
const WHEEL_FACTOR = 1.15;
const DOUBLE_CLICK_SCALE = 2.5;

/** @param {() => void} onChange */
export function createZoom(onChange) {
  let [scale, x, y] = [1, 0, 0];

  /** @param {number} wanted */
  function scaleTo(wanted) {
    scale = Math.min(SCALE_MAX, Math.max(1, wanted));
    if (scale === 1) [x, y] = [0, 0];
    onChange();
  }

  return {
    magnified: () => scale > 1,
    transform: () => `translate(${x}px, ${y}px) scale(${scale})`,
    closer: () => scaleTo(scale * KEY_FACTOR),
    further: () => scaleTo(scale / KEY_FACTOR),
    reset: () => scaleTo(1),
    toggle: () => scaleTo(scale > 1 ? 1 : DOUBLE_CLICK_SCALE),
    /** @param {WheelEvent} event */
    onWheel(event) {
      event.preventDefault();
      scaleTo(scale * WHEEL_FACTOR ** -Math.sign(event.deltaY));
    },
    /** @param {PointerEvent} event */
    onPointerMove({ buttons, movementX, movementY }) {
      if (scale === 1 || buttons !== 1) return;
      x += movementX;
      y += movementY;
      onChange();
    },
  };
}
