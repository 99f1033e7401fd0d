// Every back-end command the page calls, one function each, so no component spells a command
// name, and the shape of each reply, written once: the type check reads it, and so does the
// browser tests' fake back end. The back end's answers are still whatever it sends: callers
// check what they read.
// Relative imports only: the browser tests' fake transport reads COMMANDS and REPLIES from Node.
import { invoke } from './index.js';
/** @import { Value } from './reply-types' */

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

const ROPE = /** @type {const} */ ({ record: { a: 'text', b: 'text' } });
const ROLE = /** @type {const} */ ({ record: { id: 'text', name: 'text' } });

/**
 * A rope end: a terminal node's id, or "note:" and a note's name.
 * @typedef {Value<typeof ROPE>} Rope
 * @typedef {Value<typeof ROLE>} Role
 * @typedef {{ nodes: object[], camera: { x: number, y: number, zoom: number }, connections: Rope[] }} WorkspaceDocument
 */

/** What each command answers. */
export const REPLIES = Object.freeze(
  /** @type {const} */ ({
    ptySpawn: 'null',
    ptyWrite: 'null',
    ptyResize: 'null',
    ptyKill: 'null',
    ptyAck: 'null',
    ptyGetScrollback: 'text',
    ptyReplay: 'boolean',
    ptySessions: {
      list: {
        record: {
          terminalId: 'text',
          name: 'text',
          command: { optional: 'text' },
          attached: 'boolean',
          serial: 'number',
          status: { optional: 'text' },
        },
      },
    },
    recruitTerminal: 'text',
    noteGet: 'text',
    noteSet: 'unknown',
    noteList: { list: { record: { name: 'text' } } },
    noteCreate: 'text',
    noteDelete: 'null',
    connectNodes: 'null',
    disconnectNodes: 'null',
    connectionsList: { list: ROPE },
    // The stored value as it is (hand-edited, from an older version): the page checks each part.
    loadWorkspace: 'object',
    saveWorkspace: 'null',
    holdWorkspace: 'null',
    holdNote: 'null',
    holdPreferences: 'null',
    keysPressed: 'number',
    getPreferences: 'object',
    setPreferences: 'null',
    rolesList: { list: ROLE },
    rolesCreate: ROLE,
    listDir: { list: 'object' },
    dataDirPath: 'text',
    skillsStatus: {
      record: {
        version: 'text',
        state: 'text',
        targets: { list: { record: { path: 'text', kind: 'text', state: 'text' } } },
      },
    },
    skillsInstall: 'null',
    skillsUninstall: 'null',
    quoryStatus: { record: { provider: 'text', available: 'boolean' } },
    quorySend: { record: { reply: 'text', toolCalls: { list: 'object' } } },
    quorySummarize: { record: { note_name: 'text' } },
    openUrl: 'null',
    openPath: 'null',
    revealItemInDir: 'null',
    updaterCheck: {
      orNull: {
        record: {
          rid: 'number',
          version: 'text',
          currentVersion: 'text',
          date: 'text',
          body: 'text',
        },
      },
    },
    updaterDownloadAndInstall: 'null',
    processRestart: 'null',
  }),
);

/**
 * The page's commands over `invoke(name, args)`: the transport's in the page, a fake's in a
 * unit test, which then answers by command name as the back end does.
 * @param {(name: string, args: object) => Promise<unknown>} invoke
 */
export function commandsOver(invoke) {
  /**
   * @template {keyof typeof REPLIES} K
   * @param {K} command
   * @param {object} [args]
   * @returns {Promise<Value<(typeof REPLIES)[K]>>}
   */
  const call = (command, args = {}) =>
    /** @type {Promise<any>} */ (invoke(COMMANDS[command], args));
  /**
   * A command without arguments; the empty arguments callers pass are sent as they are.
   * @template {keyof typeof REPLIES} K
   * @param {K} command
   * @returns {(args?: {}) => Promise<Value<(typeof REPLIES)[K]>>}
   */
  const bare = (command) => (args) => call(command, args);
  return {
    /** @param {{ terminalId: string, name: string, command: string | null, rows: number, cols: number, roleId?: string }} args */
    ptySpawn: (args) => call('ptySpawn', args),
    /** @param {{ terminalId: string, data: string }} args */
    ptyWrite: (args) => call('ptyWrite', args),
    /** @param {{ terminalId: string, rows: number, cols: number }} args */
    ptyResize: (args) => call('ptyResize', args),
    /** @param {{ terminalId: string }} args */
    ptyKill: (args) => call('ptyKill', args),
    /** Tells the back end how much output the terminal has taken in. @param {{ terminalId: string, length: number }} args */
    ptyAck: (args) => call('ptyAck', args),
    /** @param {{ terminalId: string }} args */
    ptyGetScrollback: (args) => call('ptyGetScrollback', args),
    /** Asks for a running terminal's "pty:replay"; false when none runs under the id. @param {{ terminalId: string }} args */
    ptyReplay: (args) => call('ptyReplay', args),
    /** The running terminals, oldest first. */
    ptySessions: bare('ptySessions'),
    /** Resolves with the new terminal's id. @param {{ name: string, roleId: string, command: string | null }} args */
    recruitTerminal: (args) => call('recruitTerminal', args),

    /** @param {{ name: string }} args */
    noteGet: (args) => call('noteGet', args),
    /**
     * Writes a note if its file still holds `expected`; else the back end keeps `content` beside
     * it and rejects with an Error of kind "conflict" whose detail names that copy.
     * @param {{ name: string, content: string, expected: string }} args
     */
    noteSet: (args) => call('noteSet', args),
    /** The stored notes, by name. */
    noteList: bare('noteList'),
    /** Resolves with the new note's name. */
    noteCreate: bare('noteCreate'),
    /** @param {{ name: string }} args */
    noteDelete: (args) => call('noteDelete', args),

    /** @param {Rope} args */
    connectNodes: (args) => call('connectNodes', args),
    /** @param {Rope} args */
    disconnectNodes: (args) => call('disconnectNodes', args),
    connectionsList: bare('connectionsList'),
    loadWorkspace: bare('loadWorkspace'),
    /** @param {{ state: WorkspaceDocument }} args */
    saveWorkspace: (args) => call('saveWorkspace', args),
    /** The canvas changed and is not saved yet: written at the end of the run unless saved first. @param {{ state: WorkspaceDocument }} args */
    holdWorkspace: (args) => call('holdWorkspace', args),
    /** A note's text not saved yet, and what the page knows the store to hold: kept for the end of the run. @param {{ name: string, content: string, expected: string }} args */
    holdNote: (args) => call('holdNote', args),
    /** Preferences not saved yet: written at the end of the run unless saved first. @param {{ value: object }} args */
    holdPreferences: (args) => call('holdPreferences', args),

    getPreferences: bare('getPreferences'),
    /** @param {{ value: object }} args */
    setPreferences: (args) => call('setPreferences', args),
    rolesList: bare('rolesList'),
    /** @param {{ name: string, prompt: string }} args */
    rolesCreate: (args) => call('rolesCreate', args),
    /** @param {{ path: string }} args */
    listDir: (args) => call('listDir', args),
    dataDirPath: bare('dataDirPath'),

    skillsStatus: bare('skillsStatus'),
    skillsInstall: bare('skillsInstall'),
    skillsUninstall: bare('skillsUninstall'),

    quoryStatus: bare('quoryStatus'),
    /** @param {{ message: string }} args */
    quorySend: (args) => call('quorySend', args),
    /** @param {{ terminalName: string }} args */
    quorySummarize: (args) => call('quorySummarize', args),

    /** @param {{ url: string }} args */
    openUrl: (args) => call('openUrl', args),
    /** @param {{ path: string }} args */
    openPath: (args) => call('openPath', args),
    /** @param {{ paths: string[] }} args */
    revealItemInDir: (args) => call('revealItemInDir', args),
    /** Resolves with the update on offer, or null. */
    updaterCheck: bare('updaterCheck'),
    /** @param {{ rid: number, onEvent: object }} args */
    updaterDownloadAndInstall: (args) => call('updaterDownloadAndInstall', args),
    processRestart: bare('processRestart'),
    /** How many key presses the program has handed to the page: a confirm waits for them. */
    keysPressed: bare('keysPressed'),
  };
}

/** @typedef {ReturnType<typeof commandsOver>} Backend */

/** The page's commands, over its transport (looked up at each call, as a test may replace it). */
export const backend = commandsOver((name, args) => invoke(name, args));
export const {
  ptySpawn,
  ptyWrite,
  ptyResize,
  ptyKill,
  ptyAck,
  ptyGetScrollback,
  ptyReplay,
  ptySessions,
  recruitTerminal,
  noteGet,
  noteSet,
  noteList,
  noteCreate,
  noteDelete,
  connectNodes,
  disconnectNodes,
  connectionsList,
  loadWorkspace,
  saveWorkspace,
  holdWorkspace,
  holdNote,
  holdPreferences,
  getPreferences,
  setPreferences,
  rolesList,
  rolesCreate,
  listDir,
  dataDirPath,
  skillsStatus,
  skillsInstall,
  skillsUninstall,
  quoryStatus,
  quorySend,
  quorySummarize,
  openUrl,
  openPath,
  revealItemInDir,
  updaterCheck,
  updaterDownloadAndInstall,
  processRestart,
  keysPressed,
} = backend;
