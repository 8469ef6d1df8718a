// The cards of the Settings page beyond the keys and the pickers: autocorrect,
// named styles, the dictation programs, the power switch, the taskbar pin,
// privacy, the developer engine card and the "Your data" card of the Archive
// page. The last three act at once; the others edit the draft.

import type { LiveEngineConfig } from "../dictation/liveEngineConfig";
import {
  addStyle,
  autocorrectLevelInfo,
  autocorrectOrDefault,
  deleteStyle,
  editStyle,
  isBuiltinStyle,
  retentionChoices,
} from "../shared/definitions";
import type { SettingsPage } from "./settingsPage";
import { Picker, pickerElements } from "./settingsPickers";
import { byId, element, setText } from "../shared/dom";

export const VOICE_TYPING_ID = "windows-voice-typing";
export const REALLY_DELETE_MS = 4_000;
export const RETENTION_SAVED_MS = 1_500;

export const CARD_TEXTS = {
  disable: "Disable",
  enable: "Enable",
  disableLabel: "Disable Mirevo",
  enableLabel: "Enable Mirevo",
  turnedOn: "Mirevo turned on",
  turnedOff: "Mirevo turned off",
  pinned: "Pinned",
  notPinned: "Not pinned. You can try again anytime.",
  pinByHand: 'While Mirevo is open, right-click its icon on the taskbar and choose "Pin to taskbar".',
  noTaskbar: "This device has no taskbar to pin to.",
  consentLineOn: "the words you save in your dictionary help train the engine, thank you",
  consentLineOff: "data sharing is off, nothing here trains the engine",
  consentNoteOn:
    "On by default. Turn it off and nothing new is used for training from your next dictation on. Your history and dictionary stay yours either way.",
  consentNoteOff: "Off. Nothing new is used for training. Your history and dictionary stay yours.",
  consentUnread: "Couldn\u2019t load your privacy setting. Reopen Settings to try again.",
  retentionSaved: "\u2713 Saved",
  retentionFailed: "Could not save that. Try again in a moment.",
  keptUntilDeleted: "Your dictations are kept until you archive or delete them yourself.",
  keptDays: (n: number) =>
    `Older dictations may be cleared automatically after ${n} days. You can always delete sooner, or choose Keep forever.`,
  noStyle: "None",
  builtIn: " \u00b7 built-in",
  addStyle: "Add style",
  saveStyle: "Save changes",
  manage: "Manage styles",
  done: "Done",
  edit: "Edit",
  delete: "Delete",
  reallyDelete: "Really delete?",
} as const;

/** What the developer engine card works on (Part of the engine connection). */
export interface DevEngine {
  shown(): boolean;
  config(): LiveEngineConfig;
  save(config: LiveEngineConfig): void;
  /** Drops the current client, so the next connect uses the new address. */
  dropClient(): void;
  connect(): Promise<void>;
}

export class SettingsCards {
  // The last autocorrect level that was on: where turning it on again goes.
  private rememberedLevel: string | null = null;
  private stylePicker: Picker | null = null;
  private editingStyle: string | null = null;
  private taskbarStatus = "needs_manual";

  constructor(private readonly page: SettingsPage) {}

  private get d() {
    return this.page.deps;
  }

  wire(): void {
    this.wireAutocorrect();
    this.wireStyles();
    this.wirePower();
    this.wirePrivacy();
  }

  // ---------------------------------------------------------------- autocorrect

  private wireAutocorrect(): void {
    const level = this.page.draft.autocorrect;
    this.rememberedLevel = level !== "off" ? level : null;
    const d = this.d;
    const group = byId(this.d.document, "autocorrectLevels");
    if (group) {
      group.replaceChildren(
        ...autocorrectLevelInfo.map((info) => {
          const radio = element(d.document, "input", { type: "radio", name: "autocorrectLevel", value: info.level });
          radio.addEventListener("change", () => {
            if (!radio.checked) return;
            this.page.draft.autocorrect = info.level;
            this.rememberedLevel = info.level;
            this.paintAutocorrect();
            this.page.updateDirtyState();
          });
          const text = element(d.document, "span", { class: "level-text" }, [
            element(d.document, "b", { text: info.label }),
            element(d.document, "span", { class: "meta", text: info.description }),
          ]);
          return element(d.document, "label", { class: "level-option" }, [radio, text]);
        }),
      );
    }
    const toggle = byId(this.d.document, "autocorrectOn");
    toggle?.addEventListener("change", () => {
      if (toggle.checked) {
        this.page.draft.autocorrect = autocorrectOrDefault(this.rememberedLevel ?? "");
      } else {
        if (this.page.draft.autocorrect !== "off") this.rememberedLevel = this.page.draft.autocorrect;
        this.page.draft.autocorrect = "off";
      }
      this.paintAutocorrect();
      this.page.updateDirtyState();
    });
  }

  paintAutocorrect(): void {
    const level = this.page.draft.autocorrect;
    const on = level !== "off";
    const toggle = byId(this.d.document, "autocorrectOn");
    if (toggle) toggle.checked = on;
    const group = byId(this.d.document, "autocorrectLevels");
    if (!group) return;
    group.style.display = on ? "flex" : "none";
    for (const radio of group.querySelectorAll<HTMLInputElement>('input[name="autocorrectLevel"]')) {
      radio.checked = radio.value === level;
    }
  }

  // ---------------------------------------------------------------- named styles

  private wireStyles(): void {
    const d = this.d;
    this.stylePicker = new Picker(d.document, pickerElements(d.document, "stylePicker"), (id) => {
      this.page.draft.active_ai_mode_id = id;
      this.page.updateDirtyState();
      this.drawStyles();
    });
    const manager = byId(this.d.document, "stylesManager");
    const manage = byId(this.d.document, "stylesManage");
    const setOpen = (open: boolean) => {
      if (manager) manager.hidden = !open;
      if (manage) {
        manage.textContent = open ? CARD_TEXTS.done : CARD_TEXTS.manage;
        manage.setAttribute("aria-expanded", open ? "true" : "false");
      }
    };
    manage?.addEventListener("click", () => setOpen(manager?.hidden ?? true));
    byId(this.d.document, "stylesNew")?.addEventListener("click", () => {
      setOpen(true);
      byId(this.d.document, "modeName")?.focus();
    });
    const name = byId(this.d.document, "modeName");
    const instruction = byId(this.d.document, "modeInstruction");
    if (name) name.maxLength = 60;
    if (instruction) instruction.maxLength = 500;
    byId(this.d.document, "modeAdd")?.addEventListener("click", () => {
      const fields = { name: name?.value ?? "", instruction: instruction?.value ?? "" };
      const result =
        this.editingStyle !== null
          ? editStyle(this.page.draft.ai_modes, this.editingStyle, fields)
          : addStyle(this.page.draft.ai_modes, { id: this.newStyleId(), ...fields });
      const message = byId(this.d.document, "modeMsg");
      if ("error" in result) {
        if (message) message.textContent = result.error;
        return;
      }
      if (message) message.textContent = "";
      this.page.draft.ai_modes = result.modes;
      this.resetStyleForm();
      this.drawStyles();
      this.page.updateDirtyState();
    });
    byId(this.d.document, "modeCancelEdit")?.addEventListener("click", () => this.resetStyleForm());
    this.resetStyleForm();
  }

  private newStyleId(): string {
    const uuid = this.d.randomUUID?.();
    return uuid ? `custom-${uuid.slice(0, 8)}` : `custom-${this.d.timers.now().toString(36)}`;
  }

  private resetStyleForm(): void {
    this.editingStyle = null;
    const name = byId(this.d.document, "modeName");
    const instruction = byId(this.d.document, "modeInstruction");
    if (name) name.value = "";
    if (instruction) instruction.value = "";
    const add = byId(this.d.document, "modeAdd");
    if (add) add.textContent = CARD_TEXTS.addStyle;
    const cancel = byId(this.d.document, "modeCancelEdit");
    if (cancel) cancel.hidden = true;
  }

  /** The style picker and the manager's list. */
  drawStyles(): void {
    const styles = this.page.draft.ai_modes;
    const options = [{ id: "", label: CARD_TEXTS.noStyle }, ...styles.map((s) => ({ id: s.id, label: s.name }))];
    const active = styles.find((s) => s.id === this.page.draft.active_ai_mode_id);
    this.stylePicker?.draw(options, active?.id ?? "", active?.name ?? CARD_TEXTS.noStyle);
    const list = byId(this.d.document, "modesList");
    if (!list) return;
    list.replaceChildren(...styles.map((style) => this.styleRow(style)));
  }

  private styleRow(style: { id: string; name: string; instruction: string }): HTMLElement {
    const doc = this.d.document;
    // The name's line takes the direction of the name, as the instruction's does.
    const heading = element(doc, "div", { dir: "auto" }, [element(doc, "b", { text: style.name })]);
    if (isBuiltinStyle(style)) heading.append(CARD_TEXTS.builtIn);
    const text = element(doc, "div", { class: "style-row-text" }, [
      heading,
      element(doc, "div", { dir: "auto", class: "meta style-instruction", text: style.instruction }),
    ]);
    const row = element(doc, "div", { class: "style-row" }, [text]);
    if (isBuiltinStyle(style)) return row;
    const edit = element(doc, "button", { type: "button", class: "ghost", text: CARD_TEXTS.edit });
    edit.addEventListener("click", () => {
      this.editingStyle = style.id;
      const nameField = byId(this.d.document, "modeName");
      const instructionField = byId(this.d.document, "modeInstruction");
      if (nameField) nameField.value = style.name;
      if (instructionField) instructionField.value = style.instruction;
      const add = byId(this.d.document, "modeAdd");
      if (add) add.textContent = CARD_TEXTS.saveStyle;
      const cancel = byId(this.d.document, "modeCancelEdit");
      if (cancel) cancel.hidden = false;
    });
    const remove = element(doc, "button", { type: "button", class: "ghost", text: CARD_TEXTS.delete });
    remove.addEventListener("click", () => {
      if (remove.textContent !== CARD_TEXTS.reallyDelete) {
        remove.textContent = CARD_TEXTS.reallyDelete;
        this.d.timers.setTimeout(() => {
          if (remove.textContent === CARD_TEXTS.reallyDelete) remove.textContent = CARD_TEXTS.delete;
        }, REALLY_DELETE_MS);
        return;
      }
      this.page.draft.ai_modes = deleteStyle(this.page.draft.ai_modes, style.id);
      if (this.editingStyle === style.id) this.resetStyleForm();
      this.drawStyles();
      this.page.updateDirtyState();
    });
    row.append(element(doc, "div", { class: "style-row-actions" }, [edit, remove]));
    return row;
  }

  // ---------------------------------------------------------------- dictation programs

  /** One switch per program the backend lists; on means the program may run. */
  async refreshDictationApps(): Promise<void> {
    const d = this.d;
    const list = byId(this.d.document, "dictAppsList");
    if (!list) return;
    let apps: { id: string; name: string }[];
    try {
      apps = await d.invoke("list_dictation_apps");
    } catch (error) {
      d.reportFault(error, "desktop.listDictationApps");
      apps = [];
    }
    list.replaceChildren(
      ...apps.map((app) => {
        const input = element(d.document, "input", { type: "checkbox", class: "switch", role: "switch", id: `dictapp-${app.id}` });
        input.checked = app.id === VOICE_TYPING_ID ? !this.page.draft.exclusive_dictation : !this.page.draft.disabled_dictation_apps.includes(app.id);
        input.addEventListener("change", () => {
          if (app.id === VOICE_TYPING_ID) {
            this.page.draft.exclusive_dictation = !input.checked;
          } else {
            const others = this.page.draft.disabled_dictation_apps.filter((id) => id !== app.id);
            this.page.draft.disabled_dictation_apps = input.checked ? others : [...others, app.id];
          }
          this.page.updateDirtyState();
        });
        return element(d.document, "label", { class: "setrow" }, [input, element(d.document, "span", { text: app.name })]);
      }),
    );
  }

  // ---------------------------------------------------------------- power

  private wirePower(): void {
    const d = this.d;
    const modal = byId(this.d.document, "disableModal");
    const closeModal = () => {
      if (modal) modal.hidden = true;
    };
    byId(this.d.document, "appPowerBtn")?.addEventListener("click", () => {
      if (this.page.settings.app_disabled) return this.setPower(true);
      if (!modal) return this.setPower(false);
      modal.hidden = false;
    });
    byId(this.d.document, "disableConfirm")?.addEventListener("click", () => {
      closeModal();
      this.setPower(false);
    });
    byId(this.d.document, "disableBack")?.addEventListener("click", closeModal);
    modal?.addEventListener("click", (event) => {
      if (event.target === modal) closeModal();
    });
    d.document.addEventListener("keydown", (event) => {
      if (event.key === "Escape" && modal && !modal.hidden) closeModal();
    });
    byId(this.d.document, "offEnableBtn")?.addEventListener("click", () => this.setPower(true));
  }

  /** The power switch acts at once, on the committed settings and the draft together. */
  setPower(on: boolean): void {
    const d = this.d;
    this.page.settings.app_disabled = !on;
    this.page.draft.app_disabled = !on;
    this.paintPower();
    d.log(on ? CARD_TEXTS.turnedOn : CARD_TEXTS.turnedOff);
    d.applyPowerState(on).catch((error: unknown) => d.reportFault(error, "desktop.applyPowerState"));
    d.storeSettings(this.page.settings).catch((error: unknown) => d.reportFault(error, "desktop.appEnabledSave"));
  }

  paintPower(): void {
    const off = this.page.settings.app_disabled;
    const button = byId(this.d.document, "appPowerBtn");
    if (button) {
      button.textContent = off ? CARD_TEXTS.enable : CARD_TEXTS.disable;
      button.setAttribute("aria-label", off ? CARD_TEXTS.enableLabel : CARD_TEXTS.disableLabel);
    }
    const banner = byId(this.d.document, "offBanner");
    if (banner) banner.hidden = !off;
  }

  // ---------------------------------------------------------------- taskbar

  /** Asks the backend whether the app can be pinned and sets the card up for the answer. */
  async wireTaskbarCard(): Promise<void> {
    const d = this.d;
    const button = byId(this.d.document, "pinSettingBtn");
    const message = byId(this.d.document, "pinSettingMsg");
    try {
      this.taskbarStatus = await d.invoke("taskbar_pin_status");
    } catch (error) {
      d.reportFault(error, "desktop.taskbarPin.status");
      this.taskbarStatus = "needs_manual";
    }
    const say = (text: string) => {
      if (message) message.textContent = text;
    };
    const pinned = () => {
      if (!button) return;
      button.disabled = true;
      button.textContent = CARD_TEXTS.pinned;
    };
    switch (this.taskbarStatus) {
      case "already_pinned":
        pinned();
        return;
      case "available":
        button?.addEventListener("click", () => {
          void (async () => {
            button.disabled = true;
            say("");
            let ok = false;
            try {
              ok = await d.invoke("request_taskbar_pin");
            } catch (error) {
              d.reportFault(error, "desktop.taskbarPin.request");
            }
            button.disabled = false;
            if (ok) pinned();
            else say(CARD_TEXTS.notPinned);
          })();
        });
        return;
      case "needs_manual":
        this.noPinButton();
        say(CARD_TEXTS.pinByHand);
        return;
      default:
        this.noPinButton();
        say(CARD_TEXTS.noTaskbar);
    }
  }

  // The card's note speaks of the button's pin, which Windows confirms; with
  // no button it would contradict the message that takes its place.
  private noPinButton(): void {
    const button = byId(this.d.document, "pinSettingBtn");
    if (button) button.hidden = true;
    const note = byId(this.d.document, "pinSettingNote");
    if (note) note.hidden = true;
  }

  // ---------------------------------------------------------------- privacy

  /** The History card's consent line in its off state: at boot and at sign-out. */
  consentNoteOff(): void {
    setText(this.d.document, "consentNote", CARD_TEXTS.consentLineOff);
  }

  private wirePrivacy(): void {
    this.consentNoteOff();
    const input = byId(this.d.document, "trainingConsentChk");
    input?.addEventListener("change", () => {
      this.page.draftConsent = input.checked;
      setText(this.d.document, "trainingConsentNote", input.checked ? CARD_TEXTS.consentNoteOn : CARD_TEXTS.consentNoteOff);
      this.page.updateDirtyState();
    });
  }

  /** Reads the account's training consent into the switch; an unreadable one disables the switch. */
  async loadTrainingConsent(): Promise<void> {
    const answer = await this.d.readTrainingConsent();
    setText(this.d.document, "consentNote", answer === true ? CARD_TEXTS.consentLineOn : CARD_TEXTS.consentLineOff);
    const input = byId(this.d.document, "trainingConsentChk");
    if (answer === null) {
      if (input) {
        input.checked = false;
        input.disabled = true;
      }
      setText(this.d.document, "trainingConsentNote", CARD_TEXTS.consentUnread);
      return;
    }
    this.page.draftConsent = answer;
    this.page.committedConsent = answer;
    if (input) {
      input.checked = answer;
      input.disabled = false;
    }
    setText(this.d.document, "trainingConsentNote", answer ? CARD_TEXTS.consentNoteOn : CARD_TEXTS.consentNoteOff);
    this.page.updateDirtyState();
  }

  /** After "Don't save": the switch shows the committed consent, when it is known. */
  showCommittedConsent(): void {
    const committed = this.page.committedConsent;
    const input = byId(this.d.document, "trainingConsentChk");
    if (committed === null || !input) return;
    input.checked = committed;
    setText(this.d.document, "trainingConsentNote", committed ? CARD_TEXTS.consentNoteOn : CARD_TEXTS.consentNoteOff);
  }

  // ---------------------------------------------------------------- developer engine card

  wireDevEngineCard(engine: DevEngine): void {
    const card = byId(this.d.document, "engineCard");
    if (card) card.hidden = !engine.shown();
    const toggle = byId(this.d.document, "liveChk");
    const field = byId(this.d.document, "liveUrl");
    const config = engine.config();
    if (toggle) toggle.checked = config.enabled;
    if (field) field.value = config.url;
    const connect = () => {
      engine.connect().catch((error: unknown) => this.d.reportFault(error, "desktop.engineConnect"));
    };
    toggle?.addEventListener("change", () => {
      engine.save({ ...engine.config(), enabled: toggle.checked });
      connect();
    });
    field?.addEventListener("change", () => {
      const url = field.value.trim();
      const next = { ...engine.config(), url: url !== "" ? url : engine.config().url };
      field.value = next.url;
      engine.save(next);
      engine.dropClient();
      connect();
    });
  }

  // ---------------------------------------------------------------- "Your data"

  /** The Archive page's card: each change is committed and stored at once, never through Save. */
  wireYourData(): void {
    const d = this.d;
    const history = byId(this.d.document, "saveHistoryChk");
    const recordings = byId(this.d.document, "saveRecordingsChk");
    const retention = byId(this.d.document, "retentionSelect");
    if (retention) {
      retention.replaceChildren(
        ...retentionChoices.map((choice) => element(d.document, "option", { value: String(choice.days), text: choice.label })),
      );
    }
    let clearSaved: unknown = null;
    const store = () => {
      const message = byId(this.d.document, "retentionMsg");
      d.storeSettings(this.page.settings).then(
        () => {
          if (!message) return;
          message.textContent = CARD_TEXTS.retentionSaved;
          if (clearSaved !== null) d.timers.clearTimeout(clearSaved);
          clearSaved = d.timers.setTimeout(() => {
            clearSaved = null;
            if (message.textContent === CARD_TEXTS.retentionSaved) message.textContent = "";
          }, RETENTION_SAVED_MS);
        },
        (error: unknown) => {
          d.reportFault(error, "desktop.retentionSave");
          if (message) message.textContent = CARD_TEXTS.retentionFailed;
        },
      );
    };
    history?.addEventListener("change", () => {
      this.page.settings.save_history = this.page.draft.save_history = history.checked;
      this.paintYourData();
      store();
    });
    recordings?.addEventListener("change", () => {
      this.page.settings.save_recordings = this.page.draft.save_recordings = recordings.checked;
      store();
    });
    retention?.addEventListener("change", () => {
      const days = Number(retention.value);
      this.page.settings.retention_days = this.page.draft.retention_days = days;
      this.paintYourData();
      store();
    });
    this.paintYourData();
  }

  /** Shows the settings in force in the card; the page's one repaint runs it after every reload. */
  paintYourData(): void {
    const s = this.page.settings;
    const history = byId(this.d.document, "saveHistoryChk");
    const recordings = byId(this.d.document, "saveRecordingsChk");
    const retention = byId(this.d.document, "retentionSelect");
    if (history) history.checked = s.save_history;
    if (recordings) recordings.checked = s.save_recordings;
    if (retention) retention.value = String(s.retention_days);
    const off = !s.save_history;
    for (const [control, row] of [
      ["saveRecordingsChk", "saveRecordingsRow"],
      ["retentionSelect", "retentionRow"],
    ] as const) {
      const input = byId(this.d.document, control);
      if (input) input.disabled = off;
      const rowEl = byId(this.d.document, row);
      rowEl?.classList.toggle("is-off", off);
    }
    const days = this.page.settings.retention_days;
    setText(this.d.document, "retentionNote", days === 0 ? CARD_TEXTS.keptUntilDeleted : CARD_TEXTS.keptDays(days));
  }
}
