// Google's four-colour "G", drawn as four arcs of one ring and the blue bar, each in its own colour.
// The colours belong to the logo, not to the theme.

const RING = { cx: 12, cy: 12, r: 7.5 };

function point(degrees: number): string {
  const radians = (degrees * Math.PI) / 180;
  const x = RING.cx + RING.r * Math.cos(radians);
  const y = RING.cy + RING.r * Math.sin(radians);
  return `${x.toFixed(3)} ${y.toFixed(3)}`;
}

/** A clockwise arc of the ring from one angle to another (0° points right, angles grow clockwise). */
function arc(from: number, to: number): string {
  return `M${point(from)} A${RING.r} ${RING.r} 0 0 1 ${point(to)}`;
}

const SEGMENTS: Array<[string, string]> = [
  ['#EA4335', arc(210, 315)],
  ['#FBBC05', arc(150, 210)],
  ['#34A853', arc(45, 150)],
  ['#4285F4', `${arc(0, 45)} M12 12 H21.5`],
];

export function GoogleLogo({ size = 18 }: { size?: number }) {
  return (
    <svg
      className="google-logo"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      strokeWidth={4}
      aria-hidden="true"
      focusable="false"
    >
      {SEGMENTS.map(([colour, d]) => (
        <path key={colour} d={d} stroke={colour} />
      ))}
    </svg>
  );
}
