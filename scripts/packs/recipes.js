// One line for each sticker: id, name, emoji, then who it is, its eyes and mouth, how it moves, its props
// ([name, x, y, motion, size, colour, behind]) and anything more (caption `say`, clothes, length `op`).
import { C } from './art.js';

const s = (id, name, emoji, who, eyes, mouth, body, props = [], more = {}) => [
  id,
  name,
  emoji,
  { who, body, props, ...more, look: { eyes, mouth, ...more.look } },
];
// People of the packs.
const KID = { shirt: C.white, lower: C.red, hair: C.black };
const ANN = { shirt: C.pink, lower: C.purple, hair: C.dark, hat: 'bow', hatColour: C.red };
const BEN = { shirt: C.blue, lower: C.ink, hair: C.black };
const DIA = { shirt: C.teal, lower: C.dark, hair: C.brown, hat: 'cap', hatColour: C.orange };
const pair = (a, b, more = {}) => ({ a, b, ...more });

export const RECIPES = [
  {
    id: 'tavi',
    name: 'Tavi',
    desc: 'Tavrin’s own bubble buddy, for every mood',
    icon: 'hi',
    stickers: [
      s('hi', 'Hi', '👋', 'tavi', 'open', 'smile', 'bounce', [['hand', 446, 200, 'swing', 130]]),
      s('thanks', 'Thank you', '🙏', 'tavi', 'closed', 'smile', 'nod', [['pinkHeart', 430, 90, 'pop']]),
      s('ok', 'OK', '👌', 'tavi', 'wink', 'smile', 'bounce', [['check', 430, 92, 'pop']]),
      s('haha', 'Haha', '😂', 'tavi', 'happy', 'grin', 'shake', [['drop', 140, 200, 'fall', 50]], { say: 'haha' }),
      s('love', 'Love', '❤️', 'tavi', 'heart', 'smile', 'pulse', [['heart', 430, 90, 'pulse']]),
      s('wow', 'Wow', '😮', 'tavi', 'wide', 'o', 'jump', [['bang', 440, 100, 'pop']]),
      s('sad', 'Sad', '😢', 'tavi', 'teary', 'frown', 'droop', [['cloudRain', 420, 90, 'bob']], { op: 150 }),
      s('sleepy', 'Good night', '😴', 'tavi', 'closed', 'flat', 'float', [['zzz', 420, 100, 'float']], { op: 150 }),
      s('go', 'On my way', '🏃', 'tavi', 'open', 'smile', 'dash', [['lines', 60, 250, 'blink']], { op: 90 }),
      s('think', 'Hmm', '🤔', 'tavi', 'side', 'flat', 'lean', [['question', 430, 110, 'pop']]),
      s('angry', 'Grr', '😠', 'tavi', 'angry', 'teeth', 'shake', [['cloud', 430, 90, 'shake']]),
      s('party', 'Congrats', '🎉', 'tavi', 'happy', 'grin', 'dance', [
        ['confetti', 100, 80, 'fall'],
        ['confetti', 420, 90, 'fall', 120],
      ]),
      s('cool', 'Cool', '😎', 'tavi', 'shades', 'smirk', 'sway', [['sparkle', 430, 90, 'pulse']]),
    ],
  },
  {
    id: 'kata',
    name: 'Kata-kata',
    desc: 'Everyday words, said out loud',
    icon: 'siap',
    stickers: [
      s('siap', 'Siap!', '🫡', 'kata', 'open', 'grin', 'nod', [['check', 430, 80, 'pop']], { say: 'siap!' }),
      s('otw', 'OTW', '🏃', 'kata', 'open', 'smile', 'dash', [['lines', 60, 200, 'blink']], { say: 'otw', op: 90 }),
      s('mantap', 'Mantap', '👍', 'kata', 'star', 'grin', 'pulse', [['thumb', 430, 90, 'pop']], { say: 'mantap' }),
      s('makasih', 'Makasih', '🙏', 'kata', 'closed', 'smile', 'nod', [['heart', 430, 80, 'pulse']], {
        say: 'makasih',
      }),
      s('oke', 'Oke', '👌', 'kata', 'wink', 'smile', 'bounce', [], { say: 'oke' }),
      s('wkwk', 'Wkwk', '🤣', 'kata', 'happy', 'grin', 'shake', [['drop', 100, 170, 'fall', 50]], { say: 'wkwk' }),
      s('gas', 'Gas', '🔥', 'kata', 'angry', 'grin', 'jump', [['fire', 430, 80, 'pulse']], { say: 'gas!' }),
      s('sabar', 'Sabar', '😌', 'kata', 'closed', 'flat', 'float', [['bubble', 430, 90, 'float', 50]], {
        say: 'sabar',
        op: 150,
      }),
      s('halo', 'Halo', '👋', 'kata', 'open', 'smile', 'bounce', [['hand', 440, 170, 'swing', 100, C.yellow]], {
        say: 'halo',
      }),
      s('semangat', 'Semangat', '💪', 'kata', 'star', 'yell', 'jump', [['fire', 430, 80, 'pulse']], {
        say: 'semangat',
        sayColour: C.red,
      }),
      s('maaf', 'Maaf', '🙇', 'kata', 'sad', 'wavy', 'shrink', [['drop', 380, 150, 'fall', 50]], { say: 'maaf' }),
      s('nggak', 'Nggak', '🙅', 'kata', 'angry', 'frown', 'shake', [['no', 430, 80, 'pop']], {
        say: 'nggak',
        sayColour: C.red,
      }),
      s('amin', 'Amin', '🤲', 'kata', 'closed', 'smile', 'float', [['sparkle', 430, 80, 'pulse']], {
        say: 'amin',
        sayColour: C.green,
      }),
    ],
  },
  {
    id: 'oyen',
    name: 'Oyen',
    desc: 'An orange cat with opinions',
    icon: 'hi',
    stickers: [
      s('hi', 'Hi', '👋', 'oyen', 'open', 'cat', 'bounce', [['paw', 430, 380, 'swing']]),
      s('hungry', 'Hungry', '🍽️', 'oyen', 'wide', 'tongue', 'bounce', [['fish', 420, 420, 'bob']]),
      s('purr', 'Purr', '😽', 'oyen', 'closed', 'cat', 'wobble', [['pinkHeart', 440, 80, 'float', 60]], { op: 150 }),
      s('nap', 'Nap', '💤', 'oyen', 'closed', 'flat', 'float', [['zzz', 440, 80, 'float']], { op: 180 }),
      s('zoom', 'Zoom', '💨', 'oyen', 'wide', 'o', 'dash', [['lines', 60, 250, 'blink']], { op: 90 }),
      s('mad', 'Mad', '😾', 'oyen', 'angry', 'teeth', 'shake', [['cloud', 440, 60, 'shake', 80]]),
      s('cry', 'Cry', '😿', 'oyen', 'teary', 'frown', 'droop', [['cloudRain', 440, 60, 'bob', 80]], { op: 150 }),
      s('love', 'Love', '😻', 'oyen', 'heart', 'cat', 'pulse', [['heart', 440, 70, 'pulse', 80]]),
      s('lol', 'LOL', '😹', 'oyen', 'happy', 'grin', 'shake', [], { say: 'lol' }),
      s('what', 'What?', '🙀', 'oyen', 'wide', 'flat', 'lean', [['question', 440, 80, 'pop']]),
      s('dance', 'Dance', '💃', 'oyen', 'happy', 'cat', 'dance', [
        ['note', 70, 90, 'float', 70],
        ['note', 440, 120, 'float', 80],
      ]),
      s('ok', 'OK', '👌', 'oyen', 'wink', 'cat', 'nod', [['check', 440, 80, 'pop', 80]]),
      s('bye', 'Bye', '👋', 'oyen', 'closed', 'smile', 'slide', [['paw', 430, 380, 'swing']], { say: 'bye' }),
    ],
  },
  {
    id: 'ramadan',
    name: 'Ramadan & Lebaran',
    desc: 'Tupat and Pelita through the holy month',
    icon: 'tupat-marhaban',
    stickers: [
      s('tupat-marhaban', 'Marhaban', '🌙', 'tupat', 'happy', 'smile', 'bounce', [['moon', 430, 80, 'swing']], {
        say: 'marhaban',
        sayColour: C.green,
      }),
      s('tupat-sahur', 'Sahur', '⏰', 'tupat', 'sleepy', 'flat', 'droop', [['clock', 430, 90, 'shake']], {
        say: 'sahur',
        sayColour: C.green,
      }),
      s('tupat-puasa', 'Puasa', '🤐', 'tupat', 'closed', 'flat', 'sway', [['no', 430, 90, 'pop', 70]], {
        say: 'puasa',
        sayColour: C.green,
      }),
      s('tupat-haus', 'Haus', '🥵', 'tupat', 'sad', 'tongue', 'tremble', [
        ['sun', 430, 80, 'spin'],
        ['sweat', 120, 160, 'fall', 60],
      ], { say: 'haus', sayColour: C.orange }),
      s('tupat-buka', 'Buka', '🥤', 'tupat', 'happy', 'grin', 'jump', [['glass', 430, 120, 'bob']], {
        say: 'buka',
        sayColour: C.green,
      }),
      s('tupat-ngabuburit', 'Ngabuburit', '🚶', 'tupat', 'open', 'smile', 'slide', [['sun', 80, 90, 'bob', 80]], {
        say: 'ngabuburit',
        sayColour: C.orange,
        op: 150,
      }),
      s('tupat-mudik', 'Mudik', '🧳', 'tupat', 'open', 'grin', 'dash', [['pin', 430, 90, 'bob']], {
        say: 'mudik',
        sayColour: C.green,
      }),
      s('tupat-maaf', 'Maaf lahir batin', '🤝', 'tupat', 'sad', 'smile', 'nod', [['handshake', 420, 110, 'pulse']], {
        say: 'maaf',
        sayColour: C.green,
      }),
      s('tupat-thr', 'THR', '💸', 'tupat', 'star', 'grin', 'jump', [
        ['envelope', 430, 90, 'float'],
        ['envelope', 80, 120, 'float', 80],
      ], { say: 'thr', sayColour: C.green }),
      s('pelita-takbir', 'Takbir', '🥁', 'pelita', 'closed', 'o', 'nod', [
        ['bedug', 90, 380, 'shake', 110],
        ['note', 430, 90, 'float'],
      ], { say: 'takbir', sayColour: C.green }),
      s('pelita-tarawih', 'Tarawih', '🕌', 'pelita', 'closed', 'smile', 'sway', [
        ['mosque', 420, 330, 'still', 130],
        ['moon', 90, 80, 'bob', 80],
      ], { op: 150 }),
      s('pelita-lebaran', 'Selamat Lebaran', '🎊', 'pelita', 'happy', 'grin', 'jump', [
        ['sparkle', 80, 90, 'pulse'],
        ['star', 430, 110, 'spin', 80],
      ], { say: 'lebaran', sayColour: C.green }),
      s('pelita-kangen', 'Kangen', '🥺', 'pelita', 'teary', 'smile', 'sway', [['phone', 430, 300, 'bob']], {
        say: 'kangen',
        sayColour: C.purple,
      }),
    ],
  },
  {
    id: 'cinta',
    name: 'Lulu',
    desc: 'A soft bunny with a big heart',
    icon: 'love',
    stickers: [
      s('love', 'Love', '❤️', 'lulu', 'happy', 'smile', 'pulse', [['heart', 420, 100, 'pulse']]),
      s('hug', 'Hug', '🤗', 'lulu', 'closed', 'smile', 'wobble', [['arms', 256, 360, 'still', 100, [1, 0.92, 0.94]]]),
      s('kiss', 'Kiss', '😘', 'lulu', 'wink', 'kiss', 'lean', [['pinkHeart', 420, 200, 'float', 60]]),
      s('miss', 'Miss you', '🥺', 'lulu', 'teary', 'frown', 'droop', [['cloudRain', 430, 90, 'bob', 80]], {
        op: 150,
      }),
      s('shy', 'Shy', '☺️', 'lulu', 'closed', 'wavy', 'shrink', [['sweat', 400, 190, 'fall', 60]]),
      s('rose', 'Rose', '🌹', 'lulu', 'happy', 'smile', 'sway', [['rose', 400, 340, 'swing', 130]]),
      s('letter', 'Love letter', '💌', 'lulu', 'open', 'smile', 'bounce', [['letter', 400, 360, 'bob', 120]]),
      s('bff', 'BFF', '👯', 'lulu', 'happy', 'grin', 'dance', [['star', 430, 90, 'spin', 80]], {
        say: 'bff',
        sayColour: C.red,
      }),
      s('gift', 'Gift', '🎁', 'lulu', 'star', 'grin', 'jump', [['gift', 400, 370, 'pop', 120]]),
      s('ring', 'Ring', '💍', 'lulu', 'wide', 'o', 'still', [['ring', 420, 110, 'pulse', 120]]),
      s('broken', 'Heartbroken', '💔', 'lulu', 'teary', 'frown', 'tremble', [['broken', 420, 100, 'shake']]),
      s('flower', 'Flower', '🌸', 'lulu', 'closed', 'smile', 'float', [['flower', 420, 100, 'spin']], { op: 150 }),
    ],
  },
  {
    id: 'jalan',
    name: 'Main & Jalan',
    desc: 'Bola plays, Koper travels',
    icon: 'bola-gol',
    stickers: [
      s('bola-gol', 'Gol!', '⚽', 'bola', 'star', 'grin', 'spin', [], { say: 'gol!', sayColour: C.green, op: 90 }),
      s('bola-olahraga', 'Olahraga', '🏃', 'bola', 'open', 'grin', 'bounce', [
        ['headband', 256, 150, 'still'],
        ['sweat', 420, 150, 'fall', 60],
      ]),
      s('bola-lari', 'Lari', '💨', 'bola', 'angry', 'grin', 'dash', [['lines', 50, 250, 'blink']], { op: 90 }),
      s('bola-menang', 'Menang', '🏆', 'bola', 'happy', 'grin', 'jump', [['trophy', 430, 100, 'pop']]),
      s('bola-kalah', 'Kalah', '😞', 'bola', 'teary', 'frown', 'droop', [['cloudRain', 430, 80, 'bob', 80]], {
        op: 150,
      }),
      s('bola-nonton', 'Nonton', '📺', 'bola', 'wide', 'o', 'sway', [['tv', 420, 100, 'still']]),
      s('koper-liburan', 'Liburan', '🏖️', 'koper', 'shades', 'smile', 'sway', [
        ['palm', 70, 330, 'swing', 130, undefined, true],
        ['sun', 430, 70, 'spin', 80],
      ]),
      s('koper-terbang', 'Terbang', '✈️', 'koper', 'happy', 'smile', 'float', [['plane', 256, 60, 'fly']], { op: 150 }),
      s('koper-sampai', 'Sampai', '📍', 'koper', 'open', 'grin', 'jump', [['pin', 430, 90, 'pop']], {
        say: 'sampai',
        sayColour: C.teal,
      }),
      s('koper-foto', 'Foto', '📸', 'koper', 'wink', 'smile', 'still', [
        ['camera', 420, 110, 'pop'],
        ['sparkle', 90, 80, 'blink', 70],
      ]),
      s('koper-jalan', 'Jalan-jalan', '🚶', 'koper', 'open', 'smile', 'slide', [['arrow', 420, 80, 'bob']]),
      s('koper-capek', 'Capek', '😩', 'koper', 'sleepy', 'wavy', 'droop', [
        ['sweat', 400, 150, 'fall', 60],
        ['sweat', 120, 170, 'fall', 40],
      ], { op: 150 }),
    ],
  },
  {
    id: 'kerja',
    name: 'Kerja & Kampus',
    desc: 'Lepi at work and Buku at school',
    icon: 'lepi-semangat',
    stickers: [
      s('lepi-semangat', 'Semangat', '💪', 'lepi', 'star', 'grin', 'jump', [['fire', 440, 80, 'pulse', 80]], {
        say: 'semangat',
        sayColour: C.red,
      }),
      s('lepi-meeting', 'Meeting', '💬', 'lepi', 'open', 'flat', 'nod', [
        ['chat', 80, 80, 'bob', 80],
        ['chat', 430, 70, 'pop', 80],
      ]),
      s('lepi-deadline', 'Deadline', '⏰', 'lepi', 'wide', 'wavy', 'tremble', [['clock', 430, 90, 'shake']], {
        say: 'deadline',
        sayColour: C.red,
      }),
      s('lepi-done', 'Done', '✅', 'lepi', 'happy', 'grin', 'bounce', [['check', 430, 90, 'pop']], {
        say: 'done',
        sayColour: C.green,
      }),
      s('lepi-idea', 'Idea', '💡', 'lepi', 'wide', 'smile', 'jump', [['laptopIdea', 436, 90, 'pulse', 100]]),
      s('lepi-lag', 'Lag', '🐌', 'lepi', 'x', 'flat', 'tremble', [['wifi', 430, 90, 'blink']], { say: 'lag' }),
      s('buku-belajar', 'Belajar', '📚', 'buku', 'open', 'smile', 'nod', [['pencil', 430, 330, 'swing', 120]]),
      s('buku-pusing', 'Pusing', '😵', 'buku', 'x', 'wavy', 'wobble', [
        ['star', 180, 70, 'spin', 50],
        ['star', 330, 60, 'spin', 40],
      ]),
      s('buku-lulus', 'Lulus', '🎓', 'buku', 'happy', 'grin', 'jump', [
        ['hat', 256, 110, 'still', 160],
        ['confetti', 440, 120, 'fall'],
      ]),
      s('buku-izin', 'Izin', '🙋', 'buku', 'open', 'smile', 'still', [['hand', 440, 150, 'swing', 100, C.red]], {
        say: 'izin',
        sayColour: C.red,
      }),
      s('buku-tanya', 'Tanya', '❓', 'buku', 'side', 'o', 'lean', [['question', 440, 90, 'pop']]),
      s('buku-ngantuk', 'Ngantuk', '🥱', 'buku', 'sleepy', 'o', 'droop', [['zzz', 440, 90, 'float']], { op: 150 }),
    ],
  },
  {
    id: 'makan',
    name: 'Makan Yuk',
    desc: 'Tahu, Kopi and Bakso, always hungry',
    icon: 'tahu-hi',
    stickers: [
      s('tahu-hi', 'Hi', '👋', 'tahu', 'open', 'smile', 'bounce', [['hand', 440, 220, 'swing', 100, C.orange]]),
      s('tahu-yum', 'Yum', '😋', 'tahu', 'happy', 'tongue', 'wobble', [['sparkle', 430, 80, 'pulse']]),
      s('tahu-spicy', 'Spicy', '🌶️', 'tahu', 'wide', 'yell', 'tremble', [
        ['fire', 256, 60, 'pulse'],
        ['sweat', 420, 170, 'fall', 60],
      ]),
      s('tahu-full', 'Full', '🫃', 'tahu', 'closed', 'smile', 'pulse', [['plate', 256, 440, 'still', 200, undefined, true]]),
      s('kopi-pagi', 'Pagi', '☀️', 'kopi', 'open', 'smile', 'sway', [['sun', 80, 80, 'spin', 90]], { op: 150 }),
      s('kopi-melek', 'Melek', '👀', 'kopi', 'wide', 'grin', 'jump', [['bang', 430, 90, 'pop']]),
      s('kopi-cheers', 'Cheers', '🥂', 'kopi', 'happy', 'grin', 'nod', [['cheers', 90, 110, 'swing', 90]]),
      s('kopi-lelah', 'Lelah', '😮‍💨', 'kopi', 'sleepy', 'wavy', 'droop', [['zzz', 440, 80, 'float', 70]], { op: 150 }),
      s('bakso-yum', 'Yum', '😋', 'bakso', 'happy', 'tongue', 'bounce', [['sparkle', 430, 80, 'pulse']]),
      s('bakso-love', 'Love', '😍', 'bakso', 'heart', 'smile', 'pulse', [['heart', 430, 90, 'float', 70]]),
      s('bakso-panas', 'Panas', '🥵', 'bakso', 'wide', 'yell', 'tremble', [
        ['fire', 90, 90, 'pulse', 80],
        ['sweat', 420, 130, 'fall', 60],
      ]),
      s('bakso-traktir', 'Traktir', '🤑', 'bakso', 'star', 'grin', 'jump', [['envelope', 440, 90, 'float']], {
        say: 'traktir',
        sayColour: C.green,
      }),
    ],
  },
  {
    id: 'adat',
    name: 'Baju Adat Nusantara',
    desc: 'Dressed up from Sabang to Merauke',
    icon: 'batak-horas',
    stickers: [
      s('jawa-beskap', 'Beskap', '🙏', 'person', 'closed', 'smile', 'nod', [], {
        look: { hat: 'blangkon', hatColour: C.brown, shirt: C.black, pattern: 'buttons', lower: C.brown, pose: 'hold' },
      }),
      s('jawa-kebaya', 'Kebaya', '🌺', 'person', 'open', 'smile', 'sway', [], {
        look: { hat: 'sanggul', hair: C.black, hatColour: C.black, shirt: C.pink, pattern: 'buttons', lower: C.brown },
      }),
      s('batik', 'Batik', '👔', 'person', 'happy', 'grin', 'bounce', [], {
        look: { shirt: C.brown, pattern: 'batik', patternColour: C.gold, pose: 'hips' },
      }),
      s('batak-horas', 'Horas!', '🙌', 'person', 'happy', 'yell', 'jump', [], {
        say: 'horas!',
        sayColour: C.red,
        look: { hat: 'band', hatColour: C.red, shirt: C.black, pattern: 'ulos', pose: 'up' },
      }),
      s('bugis-bodo', 'Baju Bodo', '💃', 'person', 'open', 'smile', 'dance', [], {
        look: { hat: 'sanggul', hatColour: C.black, shirt: C.red, lower: C.green, pattern: 'plain', pose: 'dance' },
      }),
      s('bali-udeng', 'Udeng', '🙏', 'person', 'closed', 'smile', 'nod', [], {
        look: { hat: 'udeng', hatColour: C.white, shirt: C.white, pattern: 'sash', patternColour: C.gold, pose: 'hold' },
      }),
      s('bali-kebaya', 'Kebaya Bali', '🌸', 'person', 'happy', 'smile', 'sway', [], {
        look: { hat: 'flower', shirt: C.yellow, pattern: 'sash', patternColour: C.red, lower: C.purple, pose: 'hold' },
      }),
      s('palembang-aesan', 'Aesan Gede', '👑', 'person', 'open', 'smile', 'pulse', [['sparkle', 430, 90, 'blink', 70]], {
        look: { hat: 'crown', shirt: C.red, pattern: 'buttons', patternColour: C.gold, lower: C.gold },
      }),
      s('papua-noken', 'Noken', '👜', 'person', 'open', 'grin', 'bounce', [], {
        look: { skin: C.tan, hair: C.black, hat: 'feathers', shirt: C.orange, pattern: 'bag', pose: 'wave' },
      }),
      s('melayu-kurung', 'Baju Kurung', '🕌', 'person', 'closed', 'smile', 'nod', [], {
        look: { hat: 'songkok', shirt: C.green, pattern: 'buttons', patternColour: C.gold, lower: C.gold },
      }),
      s('betawi-pangsi', 'Pangsi', '🥋', 'person', 'angry', 'smile', 'shake', [], {
        look: { hat: 'peci', shirt: C.black, pattern: 'sash', patternColour: C.red, lower: C.black, pose: 'punch' },
      }),
      s('minang-suntiang', 'Suntiang', '👸', 'person', 'open', 'smile', 'sway', [], {
        look: { hat: 'suntiang', shirt: C.red, pattern: 'buttons', patternColour: C.gold, lower: C.gold },
      }),
      s('dayak', 'Dayak', '🪶', 'person', 'happy', 'smile', 'dance', [], {
        look: { skin: C.tan, hat: 'feathers', shirt: C.black, pattern: 'stripes', patternColour: C.red, pose: 'dance' },
      }),
      s('sunda-iket', 'Iket Sunda', '👋', 'person', 'open', 'smile', 'bounce', [], {
        look: { hat: 'iket', hatColour: C.brown, shirt: C.black, pattern: 'buttons', lower: C.brown, pose: 'wave' },
      }),
    ],
  },
  {
    id: 'agustusan',
    name: '17 Agustusan',
    desc: 'Games, flags and cheers for the seventeenth',
    icon: 'merdeka',
    stickers: [
      s('merdeka', 'Merdeka!', '🇮🇩', 'person', 'happy', 'yell', 'jump', [['flag', 420, 100, 'swing', 110]], {
        say: 'merdeka!',
        sayColour: C.red,
        look: { ...KID, pose: 'up' },
      }),
      s('hormat', 'Hormat', '🫡', 'person', 'open', 'flat', 'still', [['flag', 430, 110, 'swing', 120, undefined, true]], {
        look: { ...KID, pose: 'salute', hat: 'peci' },
      }),
      s('panjat-pinang', 'Panjat Pinang', '🧗', 'person', 'wide', 'grin', 'float', [
        ['pole', 256, 300, 'still', 130, undefined, true],
      ], { look: { ...KID, pose: 'up', shirt: C.skin } }),
      s('balap-karung', 'Balap Karung', '🏃', 'person', 'open', 'grin', 'jump', [['sack', 256, 400, 'still', 190]], {
        look: KID,
      }),
      s('makan-kerupuk', 'Makan Kerupuk', '😋', 'person', 'closed', 'tongue', 'sway', [['kerupuk', 256, 290, 'swing', 130]], {
        look: { ...KID, pose: 'hips' },
      }),
      s('tarik-tambang', 'Tarik Tambang', '💪', 'person', 'angry', 'teeth', 'lean', [['rope', 256, 380, 'still', 200]], {
        look: { ...KID, pose: 'hold' },
      }),
      s('kelereng', 'Kelereng', '🥄', 'person', 'wide', 'flat', 'tremble', [['marble', 250, 250, 'still', 100]], {
        look: { ...KID, pose: 'hips' },
      }),
      s('kibar', 'Kibarkan', '🚩', 'person', 'happy', 'smile', 'sway', [['flag', 400, 120, 'swing', 170]], {
        look: { ...KID, pose: 'wave' },
      }),
      s('juara', 'Juara', '🏆', 'person', 'star', 'grin', 'jump', [['trophy', 256, 50, 'pulse', 90]], {
        look: { ...KID, pose: 'up' },
      }),
      s('dirgahayu', 'Dirgahayu', '🎉', 'none', 'open', 'smile', 'pulse', [
        ['flag', 256, 220, 'swing', 240],
        ['confetti', 90, 90, 'fall'],
        ['confetti', 420, 90, 'fall'],
      ], { say: 'dirgahayu', sayColour: C.red }),
      s('semangat-lomba', 'Semangat Lomba', '🔥', 'person', 'angry', 'grin', 'bounce', [['fire', 430, 90, 'pulse']], {
        say: 'semangat!',
        sayColour: C.red,
        look: { ...KID, pose: 'punch' },
      }),
      s('capek-lomba', 'Capek', '😮‍💨', 'person', 'x', 'wavy', 'droop', [
        ['sweat', 360, 120, 'fall', 60],
        ['sack', 256, 420, 'still', 150, undefined, true],
      ], { look: KID, op: 150 }),
      s('upacara', 'Upacara', '🇮🇩', 'person', 'open', 'smile', 'nod', [['pole', 420, 300, 'still', 100, undefined, true], ['flag', 446, 110, 'swing', 80]], {
        say: 'upacara',
        sayColour: C.red,
        look: { ...KID, hat: 'cap', hatColour: C.red },
      }),
    ],
  },
  {
    id: 'bestie',
    name: 'Bestie',
    desc: 'For the friends who get it',
    icon: 'peluk-bareng',
    stickers: [
      s('tos', 'Tos!', '🙌', 'pair', 'happy', 'grin', 'bounce', [['sparkle', 256, 90, 'pulse', 80]], pair({ ...ANN, pose: 'wave' }, { ...BEN, pose: 'up' }, { say: 'tos!', apart: 80 })),
      s('peluk-bareng', 'Peluk bareng', '🫂', 'pair', 'closed', 'smile', 'wobble', [['heart', 256, 90, 'pulse', 70]], pair({ ...ANN, pose: 'hug' }, { ...DIA, pose: 'hug' }, { apart: 60 })),
      s('kangen-kalian', 'Kangen kalian', '🥺', 'pair', 'teary', 'smile', 'sway', [['pinkHeart', 256, 80, 'float']], pair(ANN, DIA, { say: 'kangen' })),
      s('nongkrong', 'Nongkrong', '☕', 'pair', 'happy', 'smile', 'sway', [['cheers', 256, 230, 'swing', 80]], pair({ ...BEN, pose: 'hold' }, { ...DIA, pose: 'hold' })),
      s('ngakak', 'Ngakak', '🤣', 'pair', 'happy', 'grin', 'shake', [['drop', 256, 100, 'fall', 50]], pair(ANN, BEN, { say: 'wkwkwk' })),
      s('foto', 'Foto bareng', '🤳', 'pair', 'wink', 'smile', 'still', [['selfie', 256, 80, 'bob']], pair({ ...ANN, pose: 'wave' }, DIA)),
      s('main-game', 'Main game', '🎮', 'pair', 'wide', 'grin', 'tremble', [['gamepad', 156, 330, 'shake', 80], ['gamepad', 356, 330, 'shake', 80]], pair({ ...BEN, pose: 'hold' }, { ...DIA, pose: 'hold' })),
      s('curhat', 'Curhat', '💬', 'pair', 'sad', 'flat', 'sway', [['chat', 256, 80, 'pop']], pair(ANN, DIA, { op: 150 })),
      s('ultah', 'Ultah', '🎂', 'pair', 'happy', 'grin', 'dance', [['cake', 256, 380, 'still', 110], ['confetti', 256, 80, 'fall']], pair({ ...ANN, hat: 'party', hatColour: C.purple }, BEN)),
      s('gas', 'Gas!', '🔥', 'pair', 'angry', 'grin', 'jump', [['fire', 256, 90, 'pulse', 80]], pair({ ...BEN, pose: 'punch' }, { ...DIA, pose: 'punch' }, { say: 'gas!', sayColour: C.red })),
      s('kamu-bisa', 'Kamu bisa!', '💪', 'pair', 'star', 'smile', 'bounce', [['thumb', 256, 90, 'pop', 80]], pair({ ...ANN, pose: 'up' }, BEN, { say: 'kamu bisa!', sayColour: C.green })),
      s('inside-joke', 'Inside joke', '🤭', 'pair', 'side', 'smirk', 'lean', [['chat', 256, 80, 'bob', 70]], pair(ANN, BEN, { apart: 70 })),
      s('dadah', 'Dadah', '👋', 'pair', 'closed', 'smile', 'slide', [], pair({ ...ANN, pose: 'wave' }, { ...DIA, pose: 'wave' }, { say: 'dadah' })),
    ],
  },
  {
    id: 'budaya',
    name: 'Budaya & Tradisi',
    desc: 'Puppets, music and games of the islands',
    icon: 'angklung',
    stickers: [
      s('wayang', 'Wayang', '🎭', 'none', 'open', 'smile', 'sway', [['wayang', 256, 220, 'swing', 330]], { say: 'wayang', sayColour: C.brown }),
      s('gamelan', 'Gamelan', '🎶', 'none', 'open', 'smile', 'still', [['gong', 256, 240, 'shake', 300], ['note', 440, 90, 'float']], { say: 'gamelan', sayColour: C.brown }),
      s('angklung', 'Angklung', '🎋', 'person', 'happy', 'o', 'tremble', [['angklung', 256, 320, 'shake', 150], ['note', 440, 80, 'float']], {
        look: { hat: 'iket', hatColour: C.brown, shirt: C.black, pose: 'hold' },
      }),
      s('reog', 'Reog', '🦚', 'none', 'open', 'smile', 'sway', [['reog', 256, 280, 'swing', 300]], { say: 'reog', sayColour: C.red }),
      s('silat', 'Silat', '🥋', 'person', 'angry', 'flat', 'shake', [], {
        look: { hat: 'band', hatColour: C.black, shirt: C.black, lower: C.black, pattern: 'sash', patternColour: C.red, pose: 'punch' },
      }),
      s('karapan', 'Karapan Sapi', '🐂', 'none', 'open', 'smile', 'dash', [['bull', 256, 260, 'bob', 300], ['lines', 60, 260, 'blink']], { say: 'karapan', sayColour: C.brown, op: 90 }),
      s('tari-piring', 'Tari Piring', '🍽️', 'person', 'happy', 'smile', 'dance', [['plateDance', 110, 160, 'spin', 120], ['plateDance', 400, 160, 'spin', 120]], {
        look: { hat: 'suntiang', shirt: C.red, lower: C.gold, pose: 'up' },
      }),
      s('kecak', 'Kecak', '🔥', 'person', 'wide', 'yell', 'tremble', [['fire', 256, 430, 'pulse', 120]], {
        look: { skin: C.tan, hat: 'flower', shirt: C.tan, pattern: 'plain', lower: C.black, pose: 'up' },
      }),
      s('layangan', 'Layangan', '🪁', 'none', 'open', 'smile', 'float', [['kite', 256, 200, 'swing', 260]], { say: 'layangan', op: 150 }),
      s('congklak', 'Congklak', '🪵', 'none', 'open', 'smile', 'still', [['congklak', 256, 280, 'still', 300], ['marble', 256, 150, 'bob', 80]], { say: 'congklak', sayColour: C.brown }),
      s('egrang', 'Egrang', '🦯', 'person', 'wide', 'grin', 'sway', [['stilts', 256, 370, 'still', 200, undefined, true]], {
        look: { ...KID, pose: 'hold' },
      }),
      s('lenggang', 'Lenggang', '💃', 'person', 'closed', 'smile', 'dance', [['fan', 430, 120, 'swing', 110]], {
        look: { hat: 'sanggul', hatColour: C.black, shirt: C.purple, lower: C.gold, pose: 'dance' },
      }),
    ],
  },
  {
    id: 'kuliner',
    name: 'Kuliner Nusantara',
    desc: 'The dishes we miss when we are away',
    icon: 'rendang',
    stickers: [
      s('rendang', 'Rendang', '🍛', 'none', 'open', 'smile', 'bounce', [['plate', 256, 320, 'still', 300], ['rendang', 256, 270, 'bob', 280]], { say: 'rendang', sayColour: C.brown }),
      s('sate', 'Sate', '🍢', 'none', 'open', 'smile', 'sway', [['skewer', 256, 200, 'swing', 300], ['skewer', 256, 300, 'swing', 280]], { say: 'sate', sayColour: C.brown }),
      s('nasgor', 'Nasi Goreng', '🍳', 'none', 'open', 'smile', 'bounce', [['rice', 256, 260, 'bob', 300]], { say: 'nasgor', sayColour: C.orange }),
      s('nambah', 'Nambah', '🍽️', 'person', 'happy', 'tongue', 'jump', [['rice', 256, 380, 'still', 130]], {
        say: 'nambah!',
        sayColour: C.orange,
        look: { shirt: C.orange, pose: 'hold' },
      }),
      s('martabak', 'Martabak', '🥞', 'none', 'open', 'smile', 'wobble', [['martabak', 256, 250, 'pulse', 280]], { say: 'martabak', sayColour: C.brown }),
      s('cendol', 'Cendol', '🥤', 'none', 'open', 'smile', 'sway', [['glass', 256, 240, 'swing', 280]], { say: 'cendol', sayColour: C.green }),
      s('gorengan', 'Gorengan', '🍤', 'none', 'open', 'smile', 'bounce', [['fritter', 256, 250, 'bob', 300]], { say: 'gorengan', sayColour: C.orange }),
      s('kerupuk', 'Kerupuk', '🍘', 'none', 'open', 'smile', 'float', [['kerupuk', 256, 240, 'swing', 320]], { say: 'kerupuk', sayColour: C.orange }),
      s('seblak', 'Seblak', '🌶️', 'none', 'open', 'smile', 'tremble', [['bowlRed', 256, 270, 'still', 300], ['fire', 256, 90, 'pulse', 90]], { say: 'seblak', sayColour: C.red }),
      s('pempek', 'Pempek', '🐟', 'none', 'open', 'smile', 'bounce', [['pempek', 256, 250, 'bob', 300]], { say: 'pempek', sayColour: C.brown }),
      s('rendang-laper', 'Laper', '🤤', 'person', 'heart', 'tongue', 'bounce', [['rendang', 420, 300, 'bob', 120]], {
        say: 'laper',
        sayColour: C.brown,
        look: { shirt: C.green, pose: 'hips' },
      }),
      s('sate-traktir', 'Traktir', '🤑', 'person', 'star', 'grin', 'jump', [['skewer', 420, 270, 'swing', 130]], {
        say: 'traktir',
        sayColour: C.green,
        look: { shirt: C.red, pose: 'wave' },
      }),
      s('gorengan-kenyang', 'Kenyang', '😌', 'person', 'closed', 'smile', 'wobble', [['fritter', 420, 360, 'still', 100]], {
        say: 'kenyang',
        sayColour: C.orange,
        look: { shirt: C.yellow, pose: 'hips' },
      }),
    ],
  },
  {
    id: 'pasangan',
    name: 'Cinta',
    desc: 'Two hearts, one chat',
    icon: 'peluk',
    stickers: [
      s('halo-sayang', 'Halo sayang', '👋', 'pair', 'open', 'smile', 'bounce', [['pinkHeart', 256, 90, 'float']], pair({ ...ANN, pose: 'wave' }, BEN, { say: 'halo sayang', sayColour: C.red })),
      s('peluk', 'Peluk', '🤗', 'pair', 'closed', 'smile', 'wobble', [['heart', 256, 80, 'pulse']], pair({ ...ANN, pose: 'hug' }, { ...BEN, pose: 'hug' }, { apart: 55 })),
      s('love', 'Love', '❤️', 'pair', 'heart', 'smile', 'sway', [['heart', 256, 180, 'pulse', 140]], pair(ANN, BEN, { apart: 130 })),
      s('kangen', 'Kangen', '🥺', 'pair', 'teary', 'frown', 'droop', [['phone', 256, 250, 'bob', 90]], pair({ ...ANN, pose: 'hold' }, { ...BEN, pose: 'hold' }, { apart: 150, op: 150 })),
      s('ngambek', 'Ngambek', '😤', 'pair', 'angry', 'frown', 'shake', [['cloud', 150, 70, 'shake', 70]], pair({ ...ANN, pose: 'hips' }, { ...BEN, pose: 'hold' })),
      s('maaf-ya', 'Maaf ya', '🙏', 'pair', 'sad', 'wavy', 'nod', [['rose', 256, 300, 'swing', 110]], pair(ANN, { ...BEN, pose: 'hold' }, { say: 'maaf ya', sayColour: C.red })),
      s('makan-bareng', 'Makan bareng', '🍜', 'pair', 'happy', 'tongue', 'bounce', [['bowlRed', 256, 370, 'still', 110]], pair({ ...ANN, pose: 'hold' }, { ...BEN, pose: 'hold' })),
      s('selfie', 'Selfie', '🤳', 'pair', 'wink', 'grin', 'still', [['selfie', 256, 70, 'bob']], pair({ ...ANN, pose: 'up' }, BEN, { apart: 80 })),
      s('dansa', 'Dansa', '💃', 'pair', 'closed', 'smile', 'dance', [['note', 256, 80, 'float']], pair({ ...ANN, pose: 'dance' }, { ...BEN, pose: 'dance' }, { op: 150 })),
      s('ldr', 'LDR', '✈️', 'pair', 'sad', 'smile', 'sway', [['plane', 256, 110, 'fly'], ['pin', 256, 300, 'bob', 60]], pair(ANN, BEN, { apart: 160, say: 'ldr', sayColour: C.red })),
      s('bobo', 'Bobo', '😴', 'pair', 'closed', 'flat', 'float', [['moon', 256, 80, 'swing', 80], ['zzz', 420, 120, 'float', 60]], pair(ANN, BEN, { apart: 80, op: 180 })),
      s('jalan-bareng', 'Jalan bareng', '🚶', 'pair', 'open', 'smile', 'slide', [['sun', 256, 70, 'spin', 80]], pair({ ...ANN, pose: 'hold' }, { ...BEN, pose: 'hold' }, { apart: 75 })),
      s('cie', 'Cie', '😏', 'pair', 'side', 'smirk', 'lean', [['pinkHeart', 256, 120, 'float']], pair(DIA, BEN, { say: 'ciee', sayColour: C.red })),
    ],
  },
  {
    id: 'receh',
    name: 'Receh',
    desc: 'Small change for small talk',
    icon: 'santuy',
    stickers: [
      s('gpp-kok', 'Gpp kok', '🙂', 'receh', 'closed', 'smile', 'sway', [['sweat', 410, 150, 'fall', 60]], { say: 'gpp kok' }),
      s('santuy', 'Santuy', '😎', 'receh', 'shades', 'smirk', 'sway', [['palm', 80, 300, 'swing', 120, undefined, true]], { say: 'santuy', op: 150 }),
      s('mager', 'Mager', '🛋️', 'receh', 'sleepy', 'flat', 'droop', [['bed', 256, 420, 'still', 260, undefined, true]], { say: 'mager', op: 150 }),
      s('auto-ngakak', 'Auto ngakak', '🤣', 'receh', 'happy', 'grin', 'shake', [['drop', 100, 200, 'fall', 50], ['drop', 410, 200, 'fall', 50]], { say: 'ngakak' }),
      s('gaskeun', 'Gaskeun', '🔥', 'receh', 'angry', 'grin', 'dash', [['fire', 430, 90, 'pulse']], { say: 'gaskeun', sayColour: C.red, op: 90 }),
      s('sabi', 'Sabi', '👍', 'receh', 'wink', 'smile', 'nod', [['thumb', 430, 110, 'pop']], { say: 'sabi', sayColour: C.green }),
      s('kepo', 'Kepo', '👀', 'receh', 'side', 'o', 'lean', [['eye', 430, 100, 'pulse', 80]], { say: 'kepo', sayColour: C.purple }),
      s('baper', 'Baper', '🥹', 'receh', 'teary', 'wavy', 'sway', [['pinkHeart', 430, 100, 'pulse']], { say: 'baper', sayColour: C.red }),
      s('nyesek', 'Nyesek', '💔', 'receh', 'sad', 'frown', 'tremble', [['broken', 430, 100, 'shake']], { say: 'nyesek', sayColour: C.red }),
      s('healing', 'Healing', '🏝️', 'receh', 'closed', 'smile', 'float', [['palm', 430, 300, 'swing', 120, undefined, true], ['sun', 90, 80, 'spin', 80]], { say: 'healing', sayColour: C.teal, op: 180 }),
      s('waduh', 'Waduh', '😰', 'receh', 'wide', 'o', 'tremble', [['sweat', 400, 140, 'fall', 60], ['bang', 100, 100, 'pop', 80]], { say: 'waduh', sayColour: C.red }),
      s('aman', 'Aman', '🛡️', 'receh', 'open', 'smile', 'nod', [['shield', 430, 110, 'pop']], { say: 'aman', sayColour: C.green }),
      s('skip', 'Skip', '⏭️', 'receh', 'side', 'smirk', 'slide', [['skip', 430, 100, 'pop', 80]], { say: 'skip' }),
    ],
  },
  {
    id: 'satwa',
    name: 'Satwa Nusantara',
    desc: 'Animals found nowhere else',
    icon: 'komodo-halo',
    stickers: [
      s('komodo-halo', 'Halo', '🦎', 'komodo', 'open', 'smile', 'bounce', [['hand', 450, 220, 'swing', 100, C.green]], { say: 'halo', sayColour: C.green }),
      s('komodo-lapar', 'Lapar', '🤤', 'komodo', 'wide', 'tongue', 'wobble', [['drop', 300, 380, 'fall', 40], ['skewer', 430, 100, 'bob', 80]]),
      s('orangutan-peluk', 'Peluk', '🤗', 'orangutan', 'closed', 'smile', 'wobble', [['arms', 256, 400, 'still', 110, C.orange], ['heart', 430, 80, 'pulse', 70]]),
      s('orangutan-santai', 'Santai', '😌', 'orangutan', 'shades', 'smirk', 'sway', [['palm', 440, 300, 'swing', 120, undefined, true]], { op: 150 }),
      s('tarsius-kaget', 'Kaget', '😳', 'tarsius', 'wide', 'o', 'jump', [['bang', 440, 90, 'pop']], { op: 90 }),
      s('tarsius-kepo', 'Kepo', '👀', 'tarsius', 'side', 'flat', 'lean', [['question', 440, 100, 'pop']]),
      s('anoa-semangat', 'Semangat', '💪', 'anoa', 'angry', 'grin', 'dash', [['fire', 440, 100, 'pulse', 80]], { op: 90 }),
      s('cendrawasih-joget', 'Joget', '💃', 'cendrawasih', 'happy', 'smile', 'dance', [['note', 440, 80, 'float', 70]]),
      s('cendrawasih-cantik', 'Cantik', '✨', 'cendrawasih', 'star', 'smile', 'sway', [['sparkle', 80, 80, 'pulse']], { op: 150 }),
      s('jalak-nyanyi', 'Nyanyi', '🎵', 'jalak', 'closed', 'o', 'sway', [['note', 430, 90, 'float'], ['note', 90, 120, 'float', 70]]),
      s('badak-ngantuk', 'Ngantuk', '😪', 'badak', 'sleepy', 'flat', 'droop', [['zzz', 440, 80, 'float']], { op: 150 }),
      s('harimau-rawr', 'Rawr', '🐯', 'harimau', 'angry', 'yell', 'shake', [], { say: 'rawr!', sayColour: C.orange }),
      s('harimau-malu', 'Malu', '☺️', 'harimau', 'closed', 'wavy', 'shrink', [['pinkHeart', 430, 100, 'float', 60]]),
    ],
  },
];
