// Every back-end command the page calls, one function each, so no component spells a command
// name. The answers are whatever the back end sends; callers still check their shape.
// Relative imports only: the browser tests' fake transport reads COMMANDS from Node.
import { invoke } from './index.js';

/** The names the back end knows its commands by. */
export const COMMANDS = Object.freeze({
  ptySpawn: 'pty_spawn',
  ptyWrite: 'pty_write',
  ptyResize: 'pty_resize',
  ptyKill: 'pty_kill',
  ptyAck: 'pty_ack',
  ptyGetScrollback: 'pty_get_scrollback',
  ptyReplay: 'pty_replay',
  ptySessions: 'pty_sessions',
  recruitTerminal: 'recruit_terminal',
  noteGet: 'note_get',
  noteSet: 'note_set',
  noteList: 'note_list',
  noteCreate: 'note_create',
  noteDelete: 'note_delete',
  connectNodes: 'connect_nodes',
  disconnectNodes: 'disconnect_nodes',
  connectionsList: 'connections_list',
  loadWorkspace: 'load_workspace',
  saveWorkspace: 'save_workspace',
  holdWorkspace: 'hold_workspace',
  holdNote: 'hold_note',
  holdPreferences: 'hold_preferences',
  keysPressed: 'keys_pressed',
  getPreferences: 'get_preferences',
  setPreferences: 'set_preferences',
  rolesList: 'roles_list',
  rolesCreate: 'roles_create',
  listDir: 'list_dir',
  dataDirPath: 'data_dir_path',
  skillsStatus: 'skills_status',
  skillsInstall: 'skills_install',
  skillsUninstall: 'skills_uninstall',
  quoryStatus: 'quory_status',
  quorySend: 'quory_send',
  quorySummarize: 'quory_summarize',
  openUrl: 'plugin:opener|open_url',
  openPath: 'plugin:opener|open_path',
  revealItemInDir: 'plugin:opener|reveal_item_in_dir',
  updaterCheck: 'plugin:updater|check',
  updaterDownloadAndInstall: 'plugin:updater|download_and_install',
  processRestart: 'plugin:process|restart',
});

/**
 * A rope end: a terminal node's id, or "note:" and a note's name.
 * @typedef {{ a: string, b: string }} Rope
 * @typedef {{ id: string, name: string }} Role
 * @typedef {{ nodes: object[], camera: { x: number, y: number, zoom: number }, connections: Rope[] }} WorkspaceDocument
 */

const call =
  (name) =>
  (args = {}) =>
    invoke(name, args);

/** @type {(args: { terminalId: string, name: string, command: string | null, rows: number, cols: number, roleId?: string }) => Promise<null>} */
export const ptySpawn = call(COMMANDS.ptySpawn);
/** @type {(args: { terminalId: string, data: string }) => Promise<null>} */
export const ptyWrite = call(COMMANDS.ptyWrite);
/** @type {(args: { terminalId: string, rows: number, cols: number }) => Promise<null>} */
export const ptyResize = call(COMMANDS.ptyResize);
/** @type {(args: { terminalId: string }) => Promise<null>} */
export const ptyKill = call(COMMANDS.ptyKill);
/** Tells the back end how much output the terminal has taken in. @type {(args: { terminalId: string, length: number }) => Promise<null>} */
export const ptyAck = call(COMMANDS.ptyAck);
/** @type {(args: { terminalId: string }) => Promise<string>} */
export const ptyGetScrollback = call(COMMANDS.ptyGetScrollback);
/** Asks for a running terminal's "pty:replay"; false when none runs under the id. @type {(args: { terminalId: string }) => Promise<boolean>} */
export const ptyReplay = call(COMMANDS.ptyReplay);
/** The running terminals, oldest first. @type {(args?: {}) => Promise<{ terminalId: string, name: string, command?: string, attached: boolean }[]>} */
export const ptySessions = call(COMMANDS.ptySessions);
/** Resolves with the new terminal's id. @type {(args: { name: string, roleId: string, command: string | null }) => Promise<string>} */
export const recruitTerminal = call(COMMANDS.recruitTerminal);

/** @type {(args: { name: string }) => Promise<string>} */
export const noteGet = call(COMMANDS.noteGet);
/** Writes a note if it still holds `expected`. @type {(args: { name: string, content: string, expected: string }) => Promise<unknown>} */
export const noteSet = call(COMMANDS.noteSet);
/** @type {(args?: {}) => Promise<string[]>} */
export const noteList = call(COMMANDS.noteList);
/** Resolves with the new note's name. @type {(args?: {}) => Promise<string>} */
export const noteCreate = call(COMMANDS.noteCreate);
/** @type {(args: { name: string }) => Promise<null>} */
export const noteDelete = call(COMMANDS.noteDelete);

/** @type {(args: Rope) => Promise<null>} */
export const connectNodes = call(COMMANDS.connectNodes);
/** @type {(args: Rope) => Promise<null>} */
export const disconnectNodes = call(COMMANDS.disconnectNodes);
/** @type {(args?: {}) => Promise<Rope[]>} */
export const connectionsList = call(COMMANDS.connectionsList);
/** @type {(args?: {}) => Promise<WorkspaceDocument>} */
export const loadWorkspace = call(COMMANDS.loadWorkspace);
/** @type {(args: { state: WorkspaceDocument }) => Promise<null>} */
export const saveWorkspace = call(COMMANDS.saveWorkspace);
/** The canvas changed and is not saved yet: written at the end of the run unless saved first. @type {(args: { state: WorkspaceDocument }) => Promise<null>} */
export const holdWorkspace = call(COMMANDS.holdWorkspace);
/** A note's text not saved yet, and what the page knows the store to hold: kept for the end of the run. @type {(args: { name: string, content: string, expected: string }) => Promise<null>} */
export const holdNote = call(COMMANDS.holdNote);
/** Preferences not saved yet: written at the end of the run unless saved first. @type {(args: { value: object }) => Promise<null>} */
export const holdPreferences = call(COMMANDS.holdPreferences);

/** @type {(args?: {}) => Promise<object>} */
export const getPreferences = call(COMMANDS.getPreferences);
/** @type {(args: { value: object }) => Promise<null>} */
export const setPreferences = call(COMMANDS.setPreferences);
/** @type {(args?: {}) => Promise<Role[]>} */
export const rolesList = call(COMMANDS.rolesList);
/** @type {(args: { name: string, prompt: string }) => Promise<Role>} */
export const rolesCreate = call(COMMANDS.rolesCreate);
/** @type {(args: { path: string }) => Promise<object[]>} */
export const listDir = call(COMMANDS.listDir);
/** @type {(args?: {}) => Promise<string>} */
export const dataDirPath = call(COMMANDS.dataDirPath);

/** @type {(args?: {}) => Promise<{ version: string, state: string, targets: object[] }>} */
export const skillsStatus = call(COMMANDS.skillsStatus);
/** @type {(args?: {}) => Promise<null>} */
export const skillsInstall = call(COMMANDS.skillsInstall);
/** @type {(args?: {}) => Promise<null>} */
export const skillsUninstall = call(COMMANDS.skillsUninstall);

/** @type {(args?: {}) => Promise<{ provider: string, available: boolean }>} */
export const quoryStatus = call(COMMANDS.quoryStatus);
/** @type {(args: { message: string }) => Promise<object>} */
export const quorySend = call(COMMANDS.quorySend);
/** @type {(args: { terminalName: string }) => Promise<{ note_name: string }>} */
export const quorySummarize = call(COMMANDS.quorySummarize);

/** @type {(args: { url: string }) => Promise<null>} */
export const openUrl = call(COMMANDS.openUrl);
/** @type {(args: { path: string }) => Promise<null>} */
export const openPath = call(COMMANDS.openPath);
/** @type {(args: { paths: string[] }) => Promise<null>} */
export const revealItemInDir = call(COMMANDS.revealItemInDir);
/** Resolves with the update on offer, or null. @type {(args?: {}) => Promise<{ rid: number, version: string, currentVersion: string, date: string, body: string } | null>} */
export const updaterCheck = call(COMMANDS.updaterCheck);
/** @type {(args: { rid: number, onEvent: object }) => Promise<null>} */
export const updaterDownloadAndInstall = call(COMMANDS.updaterDownloadAndInstall);
/** @type {(args?: {}) => Promise<null>} */
export const processRestart = call(COMMANDS.processRestart);
/** How many key presses the program has handed to the page: a confirm waits for them. @type {(args?: {}) => Promise<number>} */
export const keysPressed = call(COMMANDS.keysPressed);
