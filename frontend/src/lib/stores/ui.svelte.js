import * as backend from '$lib/backend/api.js';
import { logFailure } from './log.js';

/** The UI store. `dialog` is the open modal dialog (or null); `contextMenu` the open add menu. */
export const ui = $state({
  tool: 'select',
  zoom: 1,
  view: { panX: 0, panY: 0, zoom: 1, w: 0, h: 0 },
  sidebarCollapsed: false,
  quoryOpen: false,
  minimapOpen: true,
  commands: [],
  /** null | { kind: 'new-terminal' } | { kind: 'edit-terminal', nodeId } */
  dialog: null,
  /** Settings has its own flag: it opens over a terminal dialog and leaves it as it was. */
  settingsOpen: false,
  /** null | { x, y, worldX, worldY } (window coordinates) */
  contextMenu: null,
  /** The canvas's selected node id, or null (read-only outside the canvas). */
  selectedId: null,
  /** The connect-mode source node id, or null (read-only outside the canvas). */
  connectSource: null,
  /** Role list ({id, name}), sorted by name. */
  roles: [],
});

export function pushCommand(command) {
  ui.commands.push(command);
}

/** Takes every queued command in order and leaves the queue empty. */
export function takeCommands() {
  const taken = ui.commands;
  ui.commands = [];
  return taken;
}

export function setView(view) {
  ui.view = { panX: view.panX, panY: view.panY, zoom: view.zoom, w: view.w, h: view.h };
  ui.zoom = view.zoom;
}

export const setTool = (tool) => (ui.tool = tool);
export const toggleSidebar = () => (ui.sidebarCollapsed = !ui.sidebarCollapsed);
export const toggleQuory = () => (ui.quoryOpen = !ui.quoryOpen);
export const setQuoryOpen = (open) => (ui.quoryOpen = !!open);
export const toggleMinimap = () => (ui.minimapOpen = !ui.minimapOpen);

export function openDialog(kind, data = {}) {
  ui.contextMenu = null;
  if (kind === 'settings') ui.settingsOpen = true;
  else ui.dialog = { ...data, kind };
}

export function closeDialog() {
  ui.dialog = null;
}

export function closeSettings() {
  ui.settingsOpen = false;
}

export function openContextMenu(at) {
  ui.contextMenu = { x: at.clientX, y: at.clientY, worldX: at.worldX, worldY: at.worldY };
}

export function closeContextMenu() {
  ui.contextMenu = null;
}

/** A modal is open: a dialog or the add menu (global shortcuts are off meanwhile). */
export function isModalOpen() {
  return ui.dialog !== null || ui.settingsOpen || ui.contextMenu !== null;
}

const byName = (a, b) => a.name.localeCompare(b.name);

/** Reads the role list again (roles are made elsewhere too: the tool's `role create`); resolves with it, or null after a logged failure. */
export async function loadRoles() {
  try {
    const list = await backend.rolesList({});
    ui.roles = Array.isArray(list) ? list : [];
    return ui.roles;
  } catch (e) {
    logFailure('roles_list', e);
    return null;
  }
}

/** Creates a role; resolves with its {id, name}, or null after a logged failure. */
export async function createRole(name, prompt) {
  try {
    const role = await backend.rolesCreate({ name, prompt });
    if (!ui.roles.some((r) => r.id === role.id)) ui.roles = [...ui.roles, role].sort(byName);
    return role;
  } catch (e) {
    logFailure('roles_create', e);
    return null;
  }
}

// The canvas's operations, registered by the canvas at mount. Calls before that do nothing.
const noop = () => {};
const canvasOps = {};
export const canvas = new Proxy(canvasOps, {
  get: (ops, key) => ops[key] ?? noop,
});

export function registerCanvas(ops) {
  Object.assign(canvasOps, ops);
  return () => {
    for (const k of Object.keys(ops)) if (canvasOps[k] === ops[k]) delete canvasOps[k];
  };
}
