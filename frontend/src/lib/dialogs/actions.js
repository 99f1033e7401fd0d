// What the terminal dialogs' results do on the canvas and in the back end.
import * as backend from '$lib/backend/api.js';
import { logFailure } from '$lib/stores/log.js';
import { attachTerminalNode, getNode, updateNode } from '$lib/stores/nodes.svelte.js';
import { canvas, closeDialog, ui } from '$lib/stores/ui.svelte.js';

// Fields the dialogs set on a terminal node: an empty name keeps the old one, an empty command
// and an unset mark are absent.
function terminalPatch({ name, command, master }) {
  const patch = { command: command || undefined, isManager: master ? true : undefined };
  if (name) patch.name = name;
  return patch;
}

async function recruit(result, roleId) {
  const id = await backend.recruitTerminal({
    name: result.name,
    roleId,
    command: result.command ? result.command : null,
  });
  return id;
}

/**
 * New terminal: a recruit in the chosen role, else a local terminal that spawns itself; placed
 * near `at` (world point) when the dialog came from the add menu, else where the canvas places it.
 */
export async function createTerminal(result, at) {
  closeDialog();
  // By id: a role of the same name must not stand in for the one chosen.
  const role = result.role && ui.roles.find((r) => r.id === result.role.id);
  if (role) {
    try {
      const id = await recruit(result, role.id);
      const p = (at && canvas.placeAt(at, 'attached')) ?? {};
      const node = attachTerminalNode(
        id,
        result.name,
        p.x,
        p.y,
        result.command || undefined,
        result.master,
      );
      canvas.focusNode(node, { keys: true });
    } catch (e) {
      logFailure('recruit_terminal', e);
    }
    return;
  }
  const node = canvas.add(at);
  if (!node) return;
  updateNode(node.id, terminalPatch(result));
  canvas.focusNode(getNode(node.id) ?? node, { keys: true });
}

/**
 * Edit terminal: name, command and mark take effect at the next start. With a role chosen the
 * node keeps its id, place and ropes, remembers the role (saved with the workspace, so it comes
 * back after a restart of the program) and its process is started again in the role's folder.
 */
export function saveTerminal(nodeId, result) {
  const old = getNode(nodeId);
  closeDialog();
  if (!old) return;
  const role = result.role && ui.roles.find((r) => r.id === result.role.id);
  if (!role) {
    updateNode(nodeId, terminalPatch(result));
    return;
  }
  // A recruit (a terminal the back end started) becomes a saved terminal of the canvas too.
  updateNode(nodeId, {
    ...terminalPatch(result),
    roleId: role.id,
    attached: false,
    restartRequested: true,
  });
  canvas.focusNode(getNode(nodeId));
}
