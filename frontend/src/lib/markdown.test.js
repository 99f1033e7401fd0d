import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown.js';

describe('renderMarkdown', () => {
  const cases = [
    ['### Plan', '<h3>Plan</h3>'],
    ['# One\n## Two\n###### Six', '<h1>One</h1>\n<h2>Two</h2>\n<h6>Six</h6>'],
    ['####### seven', '<p>####### seven</p>'],
    ['#nospace', '<p>#nospace</p>'],
    ['- a\n* b\nc', '<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<p>c</p>'],
    ['  - indented', '<ul>\n<li>indented</li>\n</ul>'],
    ['- a\n\n- b', '<ul>\n<li>a</li>\n</ul>\n<ul>\n<li>b</li>\n</ul>'],
    ['- a\n# H', '<ul>\n<li>a</li>\n</ul>\n<h1>H</h1>'],
    ['line one\r\nline two   ', '<p>line one</p>\n<p>line two</p>'],
    ['', ''],
    ['<b>x</b> & "q" \'s\'', "<p>&lt;b&gt;x&lt;/b&gt; &amp; &quot;q&quot; 's'</p>"],
    ['<img src=x onerror=alert(1)>', '<p>&lt;img src=x onerror=alert(1)&gt;</p>'],
    ['&lt;', '<p>&amp;lt;</p>'],
    ['`a *b* c`', '<p><code>a <em>b</em> c</code></p>'],
    ['**bold** and *em*', '<p><strong>bold</strong> and <em>em</em></p>'],
    ['x*y*', '<p>x<em>y</em></p>'],
    ['`` empty', '<p>`` empty</p>'],
    [
      'see [docs](https://example.org/a?b=1&c=2)',
      '<p>see <a href="https://example.org/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">docs</a></p>',
    ],
    ['[x](http://h)', '<p><a href="http://h" target="_blank" rel="noopener noreferrer">x</a></p>'],
    ['[x](javascript:alert(1))', '<p>[x](javascript:alert(1))</p>'],
    ['[x](ftp://h)', '<p>[x](ftp://h)</p>'],
    ['[x](https://a" onclick="y)', '<p>[x](https://a&quot; onclick=&quot;y)</p>'],
    ['## **Bold** heading', '<h2><strong>Bold</strong> heading</h2>'],
  ];
  it.each(cases)('%j', (input, html) => {
    expect(renderMarkdown(input)).toBe(html);
  });

  it('treats null as empty', () => {
    expect(renderMarkdown(null)).toBe('');
  });
});
