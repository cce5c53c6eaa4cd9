// The two icon sets. Both are line drawings on a 24-unit square in the current text colour, hidden
// from assistive technology: the control that holds an icon carries its label.

import {
  ArrowDown, ArrowRight, ArrowUp, Calendar, Check, ChevronLeft, ChevronRight, ChevronDown, CloudUpload, Columns2, Copy, ExternalLink, Eye,
  EyeOff, Folder, GalleryHorizontalEnd, Gauge, HardDrive, Image, Info, Layers, LayoutGrid, Link, List, LoaderCircle,
  Lock, LogOut, Pause, Play, Plus, RefreshCw, RotateCcw, RotateCw, Search, Settings, ShieldCheck, Square, Trash2,
  TriangleAlert, TextCursorInput, User, UserX, X,
} from 'lucide-react';
import { Archive, CircleHelp, Crown, Scaling, Send, UserCheck, Video } from 'lucide-react';
import { Bug, CircleQuestionMark, Cloud, Download, MessageSquare, ScanFace } from 'lucide-react';
import type { LucideIcon, LucideProps } from 'lucide-react';
import { forwardRef } from 'react';

// Drawn here where no library glyph has the shape: a memory card with three contacts, and three
// centred lines with the longest in the middle (the level tool).
const CardGlyph = forwardRef<SVGSVGElement, LucideProps>(function CardGlyph(
  { size = 24, strokeWidth = 2, color = 'currentColor', ...rest },
  ref,
) {
  return (
    <svg ref={ref} xmlns="http://www.w3.org/2000/svg" width={size} height={size} viewBox="0 0 24 24" fill="none"
      stroke={color} strokeWidth={strokeWidth} strokeLinecap="round" strokeLinejoin="round" {...rest}>
      <path d="M8 2.5h7.5L19 6v13.5a2 2 0 0 1-2 2H7a2 2 0 0 1-2-2v-15a2 2 0 0 1 2-2zM9 6.5v3M12 6.5v3M15 6.5v3" />
    </svg>
  );
}) as LucideIcon;

const LevelGlyph = forwardRef<SVGSVGElement, LucideProps>(function LevelGlyph(
  { size = 24, strokeWidth = 2, color = 'currentColor', ...rest },
  ref,
) {
  return (
    <svg ref={ref} xmlns="http://www.w3.org/2000/svg" width={size} height={size} viewBox="0 0 24 24" fill="none"
      stroke={color} strokeWidth={strokeWidth} strokeLinecap="round" strokeLinejoin="round" {...rest}>
      <path d="M7 7h10M3 12h18M7 17h10" />
    </svg>
  );
}) as LucideIcon;

const ICONS = {
  card: CardGlyph,
  drive: HardDrive,
  folder: Folder,
  plus: Plus,
  close: X,
  rotateCw: RotateCw,
  rotateCcw: RotateCcw,
  level: LevelGlyph,
  arrowUp: ArrowUp,
  arrowDown: ArrowDown,
  gauge: Gauge,
  trash: Trash2,
  chevron: ChevronDown,
  check: Check,
  similar: Copy,
  shield: ShieldCheck,
  play: Play,
  pause: Pause,
  stop: Square,
  warning: TriangleAlert,
  external: ExternalLink,
  image: Image,
  retry: RefreshCw,
  eye: Eye,
  eyeOff: EyeOff,
  link: Link,
  lock: Lock,
  logout: LogOut,
  calendar: Calendar,
  chevronLeft: ChevronLeft,
  chevronRight: ChevronRight,
  rename: TextCursorInput,
  crown: Crown,
  scaling: Scaling,
  approve: UserCheck,
  send: Send,
  archive: Archive,
  video: Video,
  help: CircleHelp,
  bug: Bug,
  message: MessageSquare,
  cloud: Cloud,
  download: Download,
  face: ScanFace,
} satisfies Record<string, LucideIcon>;

export type IconName = keyof typeof ICONS;

/** The program's own set: stroke 1.5, 16 pixels unless a size is given. */
export function Icon({ name, size = 16, className }: { name: IconName; size?: number; className?: string }) {
  const Glyph = ICONS[name];
  return <Glyph size={size} strokeWidth={1.5} aria-hidden="true" focusable="false" className={className} />;
}

const NAMED_ICONS = {
  view: Eye,
  visibilityOff: EyeOff,
  info: Info,
  progressActivity: LoaderCircle,
  check: Check,
  expandMore: ChevronDown,
  search: Search,
  close: X,
  add: Plus,
  copy: Copy,
  drive: HardDrive,
  resumable: CloudUpload,
  layers: Layers,
  cardsView: LayoutGrid,
  listView: List,
  compare: Columns2,
  survey: GalleryHorizontalEnd,
  openInNew: ExternalLink,
  arrowForward: ArrowRight,
  settings: Settings,
  image: Image,
  person: User,
  personOff: UserX,
  help: CircleQuestionMark,
  feedback: MessageSquare,
  bug: Bug,
} satisfies Record<string, LucideIcon>;

export type NamedIconName = keyof typeof NAMED_ICONS;

/** The named set: stroke 1.75 at the current font size, in a span that names the icon. */
export function NamedIcon({ name, className }: { name: NamedIconName; className?: string }) {
  const Glyph = NAMED_ICONS[name];
  return (
    <span className={className ? `vusk-icon ${className}` : 'vusk-icon'} data-icon={name} aria-hidden="true">
      <Glyph size="1em" strokeWidth={1.75} focusable="false" />
    </span>
  );
}
