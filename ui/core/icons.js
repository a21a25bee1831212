// Line icons on a 24-unit grid. They are decoration: the control around one carries the name.

import { html, nothing } from 'lit-html';
import { html as staticHtml, unsafeStatic } from 'lit-html/static.js';
import * as lucide from 'lucide-static';

/** Name to markup. Only the icons named here end up in the program. @type {Record<string, string>} */
export const I = {
  alert: lucide.CircleAlert,
  archive: lucide.Archive,
  back: lucide.ArrowLeft,
  bell: lucide.Bell,
  bellOff: lucide.BellOff,
  block: lucide.Ban,
  bookmark: lucide.Bookmark,
  calendar: lucide.Calendar,
  camera: lucide.Camera,
  chat: lucide.MessageCircle,
  check: lucide.Check,
  checks: lucide.CheckCheck,
  clock: lucide.Clock,
  close: lucide.X,
  compose: lucide.SquarePen,
  computer: lucide.Monitor,
  copy: lucide.Copy,
  down: lucide.ChevronDown,
  download: lucide.Download,
  edit: lucide.Pencil,
  erase: lucide.Eraser,
  external: lucide.ExternalLink,
  file: lucide.FileText,
  forward: lucide.Forward,
  group: lucide.Users,
  hand: lucide.Hand,
  image: lucide.Image,
  info: lucide.Info,
  leave: lucide.LogOut,
  link: lucide.Link,
  location: lucide.MapPin,
  lock: lucide.Lock,
  mic: lucide.Mic,
  micOff: lucide.MicOff,
  minus: lucide.Minus,
  mobile: lucide.Smartphone,
  more: lucide.EllipsisVertical,
  next: lucide.ChevronRight,
  paperclip: lucide.Paperclip,
  paste: lucide.ClipboardPaste,
  pause: lucide.Pause,
  person: lucide.User,
  personAdd: lucide.UserPlus,
  phone: lucide.Phone,
  phoneOff: lucide.PhoneOff,
  pin: lucide.Pin,
  play: lucide.Play,
  plus: lucide.Plus,
  poll: lucide.ChartBar,
  previous: lucide.ChevronLeft,
  qr: lucide.QrCode,
  record: lucide.CircleDot,
  reply: lucide.Reply,
  screen: lucide.ScreenShare,
  seal: lucide.Fingerprint,
  search: lucide.Search,
  select: lucide.ListChecks,
  send: lucide.SendHorizontal,
  settings: lucide.Settings,
  smile: lucide.Smile,
  shield: lucide.ShieldCheck,
  star: lucide.Star,
  status: lucide.CircleDashed,
  sticker: lucide.Sticker,
  trash: lucide.Trash2,
  verified: lucide.BadgeCheck,
  video: lucide.Video,
  videoOff: lucide.VideoOff,
  warning: lucide.TriangleAlert,
};

/** The glyphs that are still recognisable when filled. */
const FILLABLE = new Set(['bookmark', 'chat', 'pause', 'phone', 'pin', 'play', 'star', 'video']);

/** @type {Map<string, unknown>} */
const templates = new Map();

/** The icon as a template; nothing for an unknown name. @param {string} name */
export function icon(name, solid = false) {
  if (!Object.hasOwn(I, name)) return nothing;
  const classes = `icon icon-${name}${solid && FILLABLE.has(name) ? ' solid' : ''}`;
  if (!templates.has(classes)) {
    const markup = I[name].trim().replace(/class="[^"]*"/, `class="${classes}" aria-hidden="true"`);
    templates.set(classes, staticHtml`${unsafeStatic(markup)}`);
  }
  return templates.get(classes);
}

/** An icon that says something by itself. @param {string} name @param {string} label */
export const labelledIcon = (name, label, solid = false) =>
  html`<span class="mark" role="img" aria-label=${label} title=${label}>${icon(name, solid)}</span>`;

/**
 * @param {string} name
 * @param {string} label
 * @param {(event: MouseEvent) => unknown} onClick
 * @param {{kind?: string, disabled?: boolean}} [options] `kind`: further classes
 */
export const iconButton = (name, label, onClick, { kind = '', disabled = false } = {}) =>
  html`<button
    type="button"
    class="icon-button ${kind}"
    aria-label=${label}
    title=${label}
    ?disabled=${disabled}
    @click=${onClick}
  >
    ${icon(name)}
  </button>`;
