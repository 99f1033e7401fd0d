import { test } from 'node:test';
import assert from 'node:assert/strict';
import { hiddenInk } from './support/pixels.js';
import { openWorkspace } from './support/workspace.js';

const tree = {
  id: 't',
  name: 'File tree',
  x: 300,
  y: 80,
  width: 320,
  height: 420,
  kind: 'filetree',
};
const text = {
  id: 'x',
  name: 'Text',
  x: 700,
  y: 120,
  width: 260,
  height: 120,
  kind: 'text',
  text: '',
  fontSize: 94,
};
const file = {
  id: 'f',
  name: 'a.txt',
  x: 700,
  y: 400,
  width: 240,
  height: 96,
  kind: 'file',
  filePath: '/a.txt',
};

function listings() {
  window.__fake.handlers.list_dir = ({ path }) => {
    if (path === '')
      return [
        { name: 'src', is_dir: true, path: '/home/u/src' },
        { name: 'README.md', is_dir: false, path: '/home/u/README.md' },
      ];
    if (path === '/home/u/src')
      return [{ name: 'main.c', is_dir: false, path: '/home/u/src/main.c' }];
    if (path === '/nope/') throw 'read_dir /nope/: No such file or directory (os error 2)';
    return [];
  };
  window.__fake.handlers['plugin:opener|open_path'] = () => null;
  window.__fake.handlers['plugin:opener|reveal_item_in_dir'] = () => null;
}

test('file tree: home root, lazy folders, opening, revealing and choosing a root', async () => {
  const app = await openWorkspace({ nodes: [tree], setup: listings });
  const { page } = app;
  const node = page.locator('.qv-node-slot[data-kind="filetree"]');
  await node.getByText('README.md').waitFor();
  assert.deepEqual(
    (await app.calls('list_dir')).map((c) => c.args),
    [{ path: '' }],
  );
  assert.equal(await node.locator('.qv-title').innerText(), 'Home folder');
  await node.getByText('src').click();
  await node.getByText('main.c').waitFor();
  const main = node.locator('[role="treeitem"]', { hasText: 'main.c' });
  assert.equal(await main.evaluate((r) => r.style.paddingLeft), '22px');
  await node.getByText('src').click();
  await node.getByText('src').click();
  assert.equal((await app.calls('list_dir')).length, 2, 'a listed folder is not listed again');
  await main.dblclick();
  await app.waitCall('plugin:opener|open_path');
  assert.deepEqual((await app.calls('plugin:opener|open_path'))[0].args, {
    path: '/home/u/src/main.c',
  });
  await main.hover();
  await main.getByRole('button', { name: 'Reveal in file manager' }).click();
  assert.deepEqual((await app.calls('plugin:opener|reveal_item_in_dir'))[0].args, {
    paths: ['/home/u/src/main.c'],
  });

  page.once('dialog', (d) => d.accept('  /nope/  '));
  await node.getByRole('button', { name: 'Choose root folder' }).click();
  await node.getByText('read_dir /nope/: No such file or directory (os error 2)').waitFor();
  assert.equal(await node.locator('.qv-title').innerText(), 'nope');
  assert.equal(await node.locator('.qv-title').getAttribute('title'), '/nope/');
});

test('text and file nodes: font size bounds, editing, opening and changing the path', async () => {
  const app = await openWorkspace({ nodes: [text, file], setup: listings });
  const { page } = app;
  const t = page.locator('.qv-node-slot[data-kind="text"]');
  await t.getByText('Double-click to edit').waitFor();
  await t.hover();
  const larger = t.getByRole('button', { name: 'Increase font size' });
  await larger.click();
  await larger.click();
  assert.equal(await t.locator('.body').evaluate((b) => b.style.fontSize), '96px');
  await t.locator('.body').dblclick();
  await page.keyboard.type('Hello <b>');
  await page.mouse.click(1100, 760);
  assert.equal(await t.locator('.body').innerText(), 'Hello <b>');

  const f = page.locator('.qv-node-slot[data-kind="file"]');
  assert.equal(
    await f.locator('.folder').count(),
    0,
    'a path with its only separator first shows no folder',
  );
  await f.locator('.body').click();
  assert.deepEqual(
    (await app.calls('plugin:opener|open_path')).map((c) => c.args),
    [{ path: '/a.txt' }],
  );
  page.once('dialog', (d) => d.accept('   '));
  await f.getByRole('button', { name: 'Change file path' }).click();
  assert.equal(await f.locator('.name').innerText(), 'a.txt', 'a blank answer keeps the path');
  page.once('dialog', (d) => d.accept(' /srv/docs/plan.md '));
  await f.getByRole('button', { name: 'Change file path' }).click();
  assert.equal(await f.locator('.name').innerText(), 'plan.md');
  assert.equal(await f.locator('.folder').innerText(), '/srv/docs');
  assert.equal(await f.locator('.body').getAttribute('title'), '/srv/docs/plan.md');
});

test('names with underscores are drawn whole at every zoom; a long folder is cut at its start, in its order', async () => {
  const named = [
    { ...tree, rootPath: '/srv/my_root' },
    {
      ...file,
      name: 'notes_q.txt',
      filePath: '/home/u/very_long_folder_name/deeper/sub_dir/notes_q.txt',
    },
    { ...file, id: 'g', y: 560, name: 'b.txt', filePath: '/srv/(x)/b.txt' },
  ];
  const rows = () => {
    window.__fake.handlers.list_dir = () => [
      { name: '.bash_history', is_dir: false, path: '/h/.bash_history' },
      { name: 'my_project', is_dir: true, path: '/h/my_project' },
    ];
  };
  // The zooms at which the normal line height cut the underscores off.
  for (const zoom of [0.75, 1.25, 1.5]) {
    const app = await openWorkspace({ nodes: named, camera: { x: 0, y: 0, zoom }, setup: rows });
    const { page } = app;
    await page.getByText('.bash_history').waitFor();
    await page.waitForFunction(
      (z) => document.querySelector('.qv-world')?.style.transform.endsWith(`scale(${z})`),
      zoom,
    );
    const lines = [
      page.locator('[role="treeitem"] .name', { hasText: '.bash_history' }),
      page.locator('[role="treeitem"] .name', { hasText: 'my_project' }),
      page.locator('.qv-node-slot[data-kind="filetree"] .qv-title'),
      page.locator('.qv-node-slot[data-node-id="f"] .name'),
    ];
    for (const line of lines) {
      assert.equal(
        await hiddenInk(page, line),
        0,
        `zoom ${zoom}: ${await line.innerText()} is not cut off`,
      );
    }
    await app.close();
  }

  const app = await openWorkspace({ nodes: named });
  await app.page.locator('.folder').nth(1).waitFor();
  const folders = await app.page.$$eval('.qv-node-slot[data-kind="file"] .folder', (els) =>
    els.map((el) => {
      const box = el.getBoundingClientRect();
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      const text = walker.nextNode();
      const lefts = [];
      for (let i = 0; i < text.length; i++) {
        const r = document.createRange();
        r.setStart(text, i);
        r.setEnd(text, i + 1);
        lefts.push(r.getBoundingClientRect());
      }
      return {
        text: text.data,
        inOrder: lefts.every((r, i) => i === 0 || r.left > lefts[i - 1].left),
        firstShown: lefts[0].left >= box.left - 0.5,
        lastShown: lefts.at(-1).right <= box.right + 0.5,
      };
    }),
  );
  assert.deepEqual(folders, [
    {
      text: '/home/u/very_long_folder_name/deeper/sub_dir',
      inOrder: true,
      firstShown: false,
      lastShown: true,
    },
    { text: '/srv/(x)', inOrder: true, firstShown: true, lastShown: true },
  ]);
});
