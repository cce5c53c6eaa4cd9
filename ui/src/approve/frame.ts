// The geometry of the large image: how far a straightened picture must be enlarged to keep covering
// its frame, and how an angle reads on screen.

/**
 * The scale at which a w × h picture turned by `degrees` still covers a w × h frame: the smaller
 * of w / (w·cos + h·sin) and h / (w·sin + h·cos), with the sine and cosine of |degrees|. The view
 * enlarges the picture by its inverse.
 */
export function fitScale(w: number, h: number, degrees: number): number {
  const radians = (Math.abs(degrees) * Math.PI) / 180;
  const s = Math.sin(radians);
  const c = Math.cos(radians);
  return Math.min(w / (w * c + h * s), h / (w * s + h * c));
}

/** An angle with one decimal and its sign: "+2.4°", "-0.5°", "0.0°". */
export function formatAngle(degrees: number): string {
  const tenths = Math.round(degrees * 10);
  if (tenths === 0) return '0.0°';
  return `${tenths > 0 ? '+' : ''}${(tenths / 10).toFixed(1)}°`;
}

/** The frame and picture of a turned, straightened image of natural size `natural` (unknown: 3 × 2). */
export function imageLayout(natural: { width: number; height: number } | null, rotate: number, straighten: number) {
  const odd = rotate % 2 === 1;
  const [w, h] = natural ? [natural.width, natural.height] : [3, 2];
  // Until the picture has loaded the frame keeps 1.5, whichever way it will turn.
  const [turnedW, turnedH] = natural && odd ? [h, w] : [w, h];
  return {
    ratio: turnedW / turnedH,
    widthPercent: odd ? (100 * turnedH) / turnedW : 100,
    transform: `translate(-50%, -50%) rotate(${rotate * 90 + straighten}deg) scale(${1 / fitScale(turnedW, turnedH, straighten)})`,
  };
}
