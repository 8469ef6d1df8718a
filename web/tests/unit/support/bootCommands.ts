// The backend commands of a boot with the default settings and two other
// dictation programs switched off, as the boot's tests expect them: written
// `<command> <arguments as JSON>`, the same over the recorders and on the
// running binary.

export const SWITCHED_OFF = ["dragon", "talon"];

/** The key bindings and start with Windows (the applies' first steps). */
export const KEY_APPLIES = [
  'set_dictation_keys {"hold":"Ctrl+Alt","toggle":"Ctrl+Win"}',
  'set_paste_last {"binding":""}',
  'set_autostart {"on":true}',
];

/** Exclusive dictation and the other programs closed. */
export const SWEEP = [
  'set_exclusive_dictation {"on":true}',
  ...SWITCHED_OFF.map((id) => `set_dictation_app_disabled {"id":"${id}","disabled":true}`),
];

/** The pill and the tray back to idle at the end. */
export const IDLE = ['set_pill_visual_state {"state":"idle"}', 'set_tray_state {"state":"idle"}'];

/** Paused by the account's copy once it is merged: off, and the other programs given back (none was closed). */
export const PAUSED_FROM_MERGE = [
  'set_app_disabled {"disabled":true}',
  'set_pill_hidden {"hidden":true}',
  'set_exclusive_dictation {"on":false}',
  'set_clipboard_hotkey {"on":false}',
  ...SWITCHED_OFF.map((id) => `set_dictation_app_disabled {"id":"${id}","disabled":false}`),
];

/**
 * A paused app's boot from its applies on (this computer's copy says paused):
 * the pill hidden, off at the end, and the other programs given back (none
 * was closed); the saved session read after shows no pill.
 */
export const PAUSED_FROM_APPLIES = ['set_app_disabled {"disabled":true}', 'set_pill_hidden {"hidden":true}', ...IDLE, ...PAUSED_FROM_MERGE];
