// The places where features join the chat client, so that the client itself imports none of them.

/** @typedef {import('../shared/records.js').Chat} Chat */
/** @typedef {import('../shared/records.js').Contact} Contact */
/** @typedef {import('../shared/fold.js').Message} Message */
/** @typedef {import('./sheets.js').MenuItem} MenuItem */

/**
 * A list of contributions, lowest `order` first.
 * @template {unknown[]} Args
 * @template [Result=unknown]
 */
class Slot {
  /** @type {{give: (...args: Args) => Result | null | undefined | false, order: number}[]} */
  #entries = [];

  /** @param {(...args: Args) => Result | null | undefined | false} give nothing when it does not apply */
  add(give, order = 50) {
    this.#entries.push({ give, order });
    this.#entries.sort((a, b) => a.order - b.order);
  }

  /** @param {Args} args */
  all(...args) {
    return /** @type {Result[]} */ (this.#entries.map(({ give }) => give(...args)).filter(Boolean));
  }

  /** @param {Args} args */
  first(...args) {
    for (const { give } of this.#entries) {
      const result = give(...args);
      if (result) return result;
    }
    return undefined;
  }
}

/** Contributions are templates unless a type says otherwise. Most are asked at every redraw: keep them cheap. */
export const slots = {
  /** Beside "New" at the top of the side bar. @type {Slot<[]>} */
  sideButtons: new Slot(),
  /** Above the chat list. @type {Slot<[]>} */
  sideBanners: new Slot(),
  /** Rows that are not conversations; each brings its `open`. @type {Slot<[], Chat[]>} */
  listRows: new Slot(),
  /** Fields to lay over a conversation's row, such as `type`, `live` and `sub`. @type {Slot<[Chat], Partial<Chat>>} */
  chatFields: new Slot(),
  /** A button at the end of a row. @type {Slot<[Chat]>} */
  rowButtons: new Slot(),
  /** Entries of the "New" sheet; `quick` ones are chips. Adding a contact has order 50. @type {Slot<[], MenuItem & {quick?: boolean}>} */
  newActions: new Slot(),

  /** Before "Chat actions" in the conversation's head. @type {Slot<[Chat]>} */
  headButtons: new Slot(),
  /** Replaces the line under the name while nobody types. @type {Slot<[Chat], string>} */
  headLine: new Slot(),
  /** Under the head, above the verification banners. @type {Slot<[Chat]>} */
  banners: new Slot(),
  /** @type {Slot<[Chat], MenuItem>} */
  chatActions: new Slot(),
  /** Replaces the content of a bubble; the first answer wins. @type {Slot<[Message, Chat]>} */
  messageBody: new Slot(),
  /** Before the text field, after "Send a file". @type {Slot<[Chat]>} */
  composerTools: new Slot(),
  /** Between the text field and "Send". @type {Slot<[Chat]>} */
  composerEnd: new Slot(),
  /** Takes the place of the composer's row; the first answer wins. @type {Slot<[Chat]>} */
  composerBar: new Slot(),

  /** At the top of the Settings sheet: the photo and the Info line. @type {Slot<[]>} */
  settingsProfile: new Slot(),
  /** After "Appearance" in the Settings sheet. @type {Slot<[]>} */
  settingsSections: new Slot(),
  /** Under the name in a group's information sheet: its photo, its wallpaper. @type {Slot<[Chat]>} */
  groupInfo: new Slot(),
  /** Under the name in the contact sheet. @type {Slot<[Contact]>} */
  contactAbout: new Slot(),
  /** At the end of the contact sheet. @type {Slot<[Contact]>} */
  contactSections: new Slot(),
  /** After the two buttons of the welcome screen. @type {Slot<[]>} */
  welcomeButtons: new Slot(),
  /** Beside "Copy invite link". @type {Slot<[{link: string, code: string, expiresAt: number}]>} */
  inviteButtons: new Slot(),
  /** Above every screen, below sheets. @type {Slot<[]>} */
  overlays: new Slot(),

  /** What to do with a link; `pasted` into "New chat", it needs no confirmation. @type {Slot<[url: string, pasted: boolean], () => unknown>} */
  links: new Slot(),
  /**
   * What to do, in place of opening its chat, once an invite has led into a group.
   * @type {Slot<[{id: string, name: string, event: boolean, circle: boolean, meeting: boolean, at: number}], () => unknown>}
   */
  joined: new Slot(),
  /** True while closing the window would end a call or a meeting. @type {Slot<[], boolean>} */
  inCall: new Slot(),
  /** What must end before the window closes. @type {Slot<[], Promise<unknown>>} */
  shutdown: new Slot(),
};

/** Things that one feature provides and the chat client uses when they are there. */
export const hooks = {
  /** The URL of the photo of an identity, group or channel. @type {((id: string) => string | null | undefined) | undefined} */
  photoOf: undefined,
  /** Whether a contact has a status that was not seen yet. @type {((identity: string) => boolean) | undefined} */
  hasStatusRing: undefined,
  /** The live 24-hour statuses, mine and my contacts', newest first. @type {(() => Promise<import('../shared/status.js').StatusItem[]>) | undefined} */
  statusList: undefined,
  /** Opens the status composer. @type {(() => unknown) | undefined} */
  openStatus: undefined,
  /** @type {(() => unknown) | undefined} */
  refreshStatusRings: undefined,
  /** @type {((id: string) => string) | undefined} */
  stickerLabel: undefined,
  /** Becomes the `data-wall` attribute of the conversation. @type {((chatId: string) => string) | undefined} */
  wallpaperOf: undefined,
  /** @type {(() => unknown) | undefined} */
  openSettings: undefined,
  /** @type {((chat: Chat) => unknown) | undefined} */
  openGroupInfo: undefined,
  /** Shows an invite link as a picture to share. @type {((invite: import('../shared/inviteCard.js').Invite) => unknown) | undefined} */
  openInviteCard: undefined,
  /** Chooses contacts to get a meeting room's invite. @type {((chatId: string) => unknown) | undefined} */
  pickMeetInvitees: undefined,
};
