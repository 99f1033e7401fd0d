// What the update banner shows, and how it follows the download's progress channel.

/** The install button's text: the progress in whole percent while installing. */
export function installLabel(installing, progress) {
  if (!installing) return 'Install & restart';
  if (progress == null) return 'Installing…';
  return `Installing ${Math.round(progress * 100)}%`;
}

/**
 * Follows "Started" (contentLength) and "Progress" (chunkLength) messages; `onProgress`
 * receives the fraction 0..1 whenever the total is known.
 */
export function progressFollower(onProgress) {
  let total = 0;
  let downloaded = 0;
  return (message) => {
    if (message?.event === 'Started') {
      total = Number(message.data?.contentLength) || 0;
    } else if (message?.event === 'Progress') {
      downloaded += Number(message.data?.chunkLength) || 0;
      if (total > 0) onProgress(Math.min(1, downloaded / total));
    }
  };
}

/** The update in a check's answer, or null when the answer names none. */
export function readUpdate(answer) {
  if (typeof answer !== 'object' || answer === null || Array.isArray(answer)) return null;
  if (typeof answer.version !== 'string' || answer.rid == null) return null;
  return answer;
}
