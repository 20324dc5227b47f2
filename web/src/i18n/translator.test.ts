import { describe, expect, it } from 'vitest';
import { applyDisplayPrefsWith, readDisplaySettings, type TextStorage } from './displayPrefs';
import { messagePatterns } from './messagePatterns';
import { messageTexts } from './messageTexts';
import { compilePattern, CONTEXT_MARK, convertFigure, makeTranslator, mergeExactTables, type DisplaySettings } from './translator';
import { uiTexts } from './uiTexts';

const tables = { exact: mergeExactTables(messageTexts, uiTexts), patterns: messagePatterns };
const zhC = makeTranslator({ language: 'zh', fahrenheit: false }, tables);
const zhF = makeTranslator({ language: 'zh', fahrenheit: true }, tables);
const enC = makeTranslator({ language: 'en', fahrenheit: false }, tables);
const enF = makeTranslator({ language: 'en', fahrenheit: true }, tables);

describe('tables', () => {
  it('hold every message pattern, each keeping its placeholders and kinds in English', () => {
    expect(messagePatterns).toHaveLength(121);
    const placeholders = (text: string) => [...text.matchAll(/\{\d+(?::[tdrn])?\}/g)].map((m) => m[0]).sort();
    for (const [zh, en] of messagePatterns) expect(placeholders(en), zh).toEqual(placeholders(zh));
  });

  it('let the page row win on a key in both exact tables', () => {
    expect(tables.exact.get('平衡')).toBe('Balanced');
    expect(tables.exact.get('养豆天数')).toBe('Rest days');
    expect(messageTexts['平衡']).toBe('Balance');
  });

  it('choose a plural form only by a placeholder of the same text, or a count word by its count', () => {
    const forms = /\{(\d+)\|[^|{}]*\|[^|{}]*\}/g;
    for (const [zh, en] of [...Object.entries(uiTexts), ...messagePatterns]) {
      // A count word shown after its figure is read with the count alone.
      const countWord = zh.startsWith(`count${CONTEXT_MARK}`);
      for (const [, slot] of en.matchAll(forms)) {
        if (countWord) expect(slot, en).toBe('0');
        else expect(zh, en).toContain(`{${slot}}`);
      }
    }
  });

  it('keep the page rows that decide how English sentences are joined', () => {
    expect(uiTexts['、']).toBe(', ');
    expect(uiTexts['（{0}）']).toBe(' ({0})');
    expect(uiTexts['App 上次在烘焙中途退出了，这一锅已经接着记录。']).toMatch(/ $/);
  });
});

describe('translateIn', () => {
  it('reads a text by its context in English only', () => {
    expect(zhC.translateIn('action', '入库')).toBe('入库');
    expect(enC.translateIn('action', '入库')).toBe('Receive');
    expect(enC.translate('入库')).toBe('Received');
    // No row for the context: the plain row, with its placeholders filled.
    expect(enC.translateIn('action', '{0} 锅', 2)).toBe('2 roasts');
    expect(enC.translateIn('nowhere', '没有这一行')).toBe('没有这一行');
  });
});

describe('translate', () => {
  it.each([
    ['zh', '未关联豆子', [], '未关联豆子'],
    ['en', '未关联豆子', [], 'No bean linked'],
    ['en', '没有这一行', [], '没有这一行'],
    ['en', '{0} 的{1}对比', ['A', 'B'], 'B of A compared'],
    ['zh', '{0} 的{1}对比', ['A', 'B'], 'A 的B对比'],
    ['en', '{0} 的{1}对比', [], '{1} of {0} compared'],
    ['en', ' · {0} {1} 秒', ['转黄', 42], ' · 42 s 转黄'],
    ['zh', '{0}{1} 秒', ['+', 3], '+3 秒'],
    ['zh', '{0} 和 {1}', ['只有一个'], '只有一个 和 {1}'],
    ['en', '{0} 锅', [1], '1 roast'],
    ['en', '{0} 锅', [0], '0 roasts'],
    ['en', '{0} 锅', ['12'], '12 roasts'],
    ['en', '{0} / {1} 锅', [1, 1], '1 of 1 roast'],
    ['en', '{0} / {1} 锅', [1, 2], '1 of 2 roasts'],
    ['en', '还剩 {0} 天', [1], '1 day left'],
    ['zh', '{0} 锅', [1], '1 锅'],
  ] as const)('%s %j with %j gives %j', (language, text, values, shown) => {
    const t = makeTranslator({ language, fahrenheit: false }, tables);
    expect(t.translate(text, ...values)).toBe(shown);
  });

  it('converts no units, even in °F', () => {
    expect(enF.translate('RoR {0}/分', '12.0°C')).toBe('RoR 12.0°C/min');
  });
});

// Every English text that shows a count makes its noun, verb and pronoun
// follow it: one row per text, read with a count of 1 and of 2.
describe('English count agreement', () => {
  const pageTexts: ReadonlyArray<readonly [string, readonly unknown[], string, string]> = [
    ['{0} 锅之前已经导入过，这次跳过了。', [], '1 roast had been imported before and was skipped.', '2 roasts had been imported before and were skipped.'],
    ['{0} 个文件没有导进来：', [], '1 file was not imported:', '2 files were not imported:'],
    ['其中 {0} 锅之前导入时没有滚筒转速，这次从文件里补上了。', [], '1 roast imported earlier without drum speed got it from its file this time.', '2 roasts imported earlier without drum speed got it from their files this time.'],
    ['{0} 锅的事件明显标错，在历史里标为「标记存疑」，分析时默认不算', [], '1 roast has plainly wrong event marks; it is flagged “doubtful marks” in History and left out of analysis by default', '2 roasts have plainly wrong event marks; they are flagged “doubtful marks” in History and left out of analysis by default'],
    ['{0} 锅读入时做了调整（原文件没有动）', [], '1 roast was adjusted while reading (the original file is unchanged)', '2 roasts were adjusted while reading (the original files are unchanged)'],
    ['已算入 {0} 锅标记存疑的记录', [], '1 roast with doubtful marks is counted', '2 roasts with doubtful marks are counted'],
    ['{0} 锅标记存疑的记录没算在内', [], '1 roast with doubtful marks is left out', '2 roasts with doubtful marks are left out'],
    ['{0} 版', [], '1 version', '2 versions'],
    ['这一锅有 {0} 段没有读数，共 {1} 秒：{2}。曲线上标成了红色，这几段的 RoR 和偏差不算数。', [30, '1:00'], 'This roast has 1 stretch without readings, 30 s in all: 1:00. It is shaded red on the curve; RoR and deviation there do not count.', 'This roast has 2 stretches without readings, 30 s in all: 1:00. They are shaded red on the curve; RoR and deviation there do not count.'],
    ['（已收到 {0} 字）', [], ' (1 character received)', ' (2 characters received)'],
    ['最近 30 天补全了 {0} 次，共约 {1} 千 token。', [3], '1 suggestion in the last 30 days, about 3k tokens in all.', '2 suggestions in the last 30 days, about 3k tokens in all.'],
    ['看数据（{0} 行{1}）', [''], 'See the data (1 row)', 'See the data (2 rows)'],
    ['还有 {0} 锅', [], '1 more roast', '2 more roasts'],
    ['另有 {0} 锅中断的记录不算在内', [], '1 interrupted roast is left out', '2 interrupted roasts are left out'],
    [' 其中 {0} 锅的豆子名和已有的豆子一样，已经关联上。', [], ' 1 of them has the name of an existing bean and was linked to it.', ' 2 of them have the name of an existing bean and were linked to it.'],
    ['养豆中，还差 {0} 天', [], 'Resting, 1 more day', 'Resting, 2 more days'],
    ['{0} 条库存提醒', [], '1 stock warning', '2 stock warnings'],
    ['{0} 条熟豆提醒', [], '1 roasted-stock reminder', '2 roasted-stock reminders'],
  ];

  // The count comes after other values in these.
  it.each([
    ['按 {0} g 一锅还能烘 {1} 锅', [500, 1], 'Enough for 1 more roast of 500 g'],
    ['按 {0} g 一锅还能烘 {1} 锅', [500, 3], 'Enough for 3 more roasts of 500 g'],
    ['平均失重 {0}%{1}，{2} 锅称过重', ['14.2', '', 1], 'Average weight loss 14.2%, from 1 weighed roast'],
    ['平均失重 {0}%{1}，{2} 锅称过重', ['14.2', '', 4], 'Average weight loss 14.2%, from 4 weighed roasts'],
    ['比这支豆平时（{0}%）{1} {2} 个百分点，{3}。', ['14.0', 'more', '1', 'x'], 'Lost 1 point more than this bean usually does (14.0%): x.'],
    ['比这支豆平时（{0}%）{1} {2} 个百分点，{3}。', ['14.0', 'more', '1.5', 'x'], 'Lost 1.5 points more than this bean usually does (14.0%): x.'],
  ] as const)('%j with %j reads %j', (zh, values, shown) => {
    expect(enC.translate(zh, ...values)).toBe(shown);
  });

  // A count word shown after its figure (the figure in bold beside it).
  it.each([
    ['锅', 1, 'roast'],
    ['锅', 0, 'roasts'],
    ['锅', 2, 'roasts'],
    ['天', 1, 'day'],
    ['天', 7, 'days'],
  ] as const)('the count word %j after %j reads %j', (zh, count, shown) => {
    expect(enC.translateIn('count', zh, count)).toBe(shown);
    expect(zhC.translateIn('count', zh, count)).toBe(zh);
  });

  it.each(pageTexts)('%j', (zh, rest, one, two) => {
    expect(enC.translate(zh, 1, ...rest)).toBe(one);
    expect(enC.translate(zh, 2, ...rest)).toBe(two);
  });

  // Every row whose Chinese counts something after a figure ("{0} 锅") gives
  // the English noun its two forms, unless the English names no noun there:
  // a unit, a bare figure, a figure read as an ordinal.
  it('gives every counted noun its two forms', () => {
    const COUNTED = /\{(\d+)\}\s*(?:锅|个|次|天|项|段|批|行|包|张|份|条|位|支|种|周|月|年|小时|分钟|字|版|页|人|台|处|件|点)/g;
    // The row and the slot of each count whose English names no noun.
    const NO_NOUN = new Set([
      ' · 第 {0} 次 {0}',
      '最近 30 天 {0} 锅 {0}',
      '{0} 锅 × {1} g {0}',
      '，{0} 批差得多 {0}',
      '正在同步，还剩 {0} 条… {0}',
      '{0} 分钟前 {0}',
      'AI 指令已更新到第 {0} 版（从更新服务推送，不用重启） {0}',
      '上周 {0} 锅 {0}',
      '{0} 周 {0}',
      '{0} 天 {0}',
      ' · {0} 天 {0}',
      '养 {0} 天 · 赏味 {1} 天 {0}',
      '养 {0} 天 · 赏味 {1} 天 {1}',
      '{0}（第 {1} 个字符附近） {1}',
      '生豆已到货 {0} 天（做方案时 {1} 天） {1}',
      '最近 30 天烘了 {0} 锅，再往前 30 天是 {1} 锅。 {1}',
      '这个范围里只有 {0} 锅烘完的记录，至少要 {1} 锅才值得让 AI 总结。 {1}',
    ]);
    const rows = [...Object.entries(uiTexts), ...messagePatterns];
    const missing = rows.flatMap(([zh, en]) =>
      [...zh.matchAll(COUNTED)]
        .filter(([, slot]) => !en.includes(`{${slot}|`) && !NO_NOUN.has(`${zh} {${slot}}`))
        .map(([counted]) => `${counted}: ${en}`),
    );
    expect(missing).toEqual([]);
  });

  it('follows the count that is the subject, not the total', () => {
    const zh = '{0} 锅里只有 {1} 锅有杯测分数。分数多了，才看得出哪种烘法更好喝。';
    expect(enC.translate(zh, 5, 1)).toMatch(/^Only 1 of 5 roasts has a cupping score\./);
    expect(enC.translate(zh, 5, 2)).toMatch(/^Only 2 of 5 roasts have a cupping score\./);
    const both = '横轴{0}，纵轴{1}，{2} 锅两项都有。';
    expect(enC.translate(both, 'x', 'y', 1)).toBe('x across, y up; 1 roast has both.');
    expect(enC.translate(both, 'x', 'y', 2)).toBe('x across, y up; 2 roasts have both.');
  });

  it.each([
    ['有 1 个采样点没有读数，已跳过', '1 sample had no reading and was skipped'],
    ['有 3 个采样点没有读数，已跳过', '3 samples had no reading and were skipped'],
    ['采纳 #4 的校准（1 项）', 'Adopted the calibration of #4 (1 change)'],
    ['采纳 #4 的校准（2 项）', 'Adopted the calibration of #4 (2 changes)'],
    ['已到货 1 天', 'Arrived 1 day ago'],
    ['这个范围里只有 1 锅烘完的记录，至少要 5 锅才值得让 AI 总结。', 'Only 1 finished roast in this range; the AI needs at least 5 for a useful summary.'],
    ['这个备份不能恢复：表 roasts 的 number 列有本程序不会写入的值', 'This backup cannot be restored: the number column of table roasts holds a value this program never writes'],
    ['这个备份不能恢复：表 settings 里 machine 的值本程序读不了', 'This backup cannot be restored: this program cannot read the value of machine in table settings'],
  ])('the back end’s %j reads %j', (message, shown) => {
    expect(enC.translateMessage(message)).toBe(shown);
    expect(enF.translateMessage(message)).toBe(shown);
  });
});

describe('translateMessage exact rows and patterns', () => {
  const deviceError = '设备错误：串口参数不对：数据位只能是 7 或 8，停止位只能是 1 或 2';
  const dropBelowCrack = '出豆温 210.5°C 比一爆时 196°C 还低';
  const crash = '一爆后 RoR 骤降：18.5 → 6.2°C/min';

  it.each([
    ['zh °C leaves everything as it is', zhC, dropBelowCrack, dropBelowCrack],
    ['an exact row in English', enC, 'AI 网关没有返回内容', 'The AI gateway returned nothing'],
    ['a nested message in an untyped slot', enC, deviceError,
      'Device error: Wrong serial settings: data bits can only be 7 or 8, stop bits only 1 or 2'],
    ['figures kept as written in °C', enC, dropBelowCrack, 'The drop temperature 210.5°C is below first crack (196°C)'],
    ['figures converted with their own decimals in °F', enF, dropBelowCrack,
      'The drop temperature 410.9°F is below first crack (385°F)'],
    ['Chinese with °F keeps the Chinese row', zhF, dropBelowCrack, '出豆温 410.9°F 比一爆时 385°F 还低'],
    ['bare figure and rate in °C', enC, crash, 'RoR crashed after first crack: 18.5 → 6.2°C/min'],
    ['bare figure and rate in °F', enF, crash, 'RoR crashed after first crack: 33.3 → 11.2°F/min'],
    ['a negative difference', zhF, '日晒/厌氧处理：梅纳阶段多留 15 秒，出豆温低 -3°C', '日晒/厌氧处理：梅纳阶段多留 15 秒，出豆温低 -5°F'],
    ['a specific row before a general one', enF, '入豆温 200°C（本豆校准）', 'Charge temp 392°F (this bean’s calibration)'],
    ['the general row leaves its figures unconverted', enF, '豆温 200°C（本豆校准）', 'Bean temp 200°C (this bean’s calibration)'],
    ['a whole-text pattern wins before splitting', enC, '设备错误：x；同步出错：y', 'Device error: x；同步出错：y'],
    ['untyped slots are rendered in order, names included', enC, '连不上 10.0.0.5:502：拒绝连接', 'Cannot connect to 10.0.0.5:502: 拒绝连接'],
    ['an untyped slot spans line breaks', enC, '设备错误：第一行\n第二行', 'Device error: 第一行\n第二行'],
    ['a figure past its bound, named', enC, '出库重量最多填 10000000 g', 'Weight out: at most 10000000 g'],
    ['a price past its bound', enC, '生豆单价最多填 10000000', 'Green price: at most 10000000'],
    ['a move that would take a lot past the bound', enC, '这一批生豆已有 5000 g，再加 9995000.1 g 就超过 10000000 g 了',
      'This green lot already holds 5000 g; adding 9995000.1 g would take it past 10000000 g'],
  ])('%s', (_name, t, text, shown) => {
    expect(t.translateMessage(text)).toBe(shown);
  });

  it.each([
    ['a range with °C in the literal text (English)', enF, '一爆温度 230 超出合理范围 180–210°C',
      'First crack temperature 230 is outside the sensible range 180–210°C'],
    ['a range row in Chinese °F is not a figure row', zhF, '一爆温度 230 超出合理范围 180–210°C', '一爆温度 230 超出合理范围 180–210°C'],
    ['an exact row is skipped in Chinese °F', zhF, '单价不能是负数', '单价不能是负数'],
    ['an untyped row is skipped in Chinese °F', zhF, '设备错误：读不到', '设备错误：读不到'],
    ['a temperature followed by another unit', enF, '一爆时豆温 200°F，不像一爆', '一爆时豆温 200°F，不像一爆'],
    ['a figure with a plus sign', zhF, '本炉出豆温已比方案高 +3°C', '本炉出豆温已比方案高 +3°C'],
    ['a figure with an exponent', enF, '一爆时豆温 2e2°C，不像一爆', '一爆时豆温 2e2°C，不像一爆'],
    ['a text without any row', enF, '完全不认识的句子', '完全不认识的句子'],
    ['an untyped count is never converted', enF, '本炉发展时间已比方案长 20 秒', 'This roast’s development is already 20 s longer than planned'],
  ])('leaves alone: %s', (_name, t, text, shown) => {
    expect(t.translateMessage(text)).toBe(shown);
  });

  it.each([
    ['both pieces at "；"', '还没有登录；账号服务还没准备好', 'Not signed in yet; The account service is not ready yet'],
    ['falls back to "、" when a "；" piece has no row', '还没有登录、不认识；账号服务还没准备好', '还没有登录、不认识；账号服务还没准备好'],
    ['pieces at "、"', '还没有登录、没有登录', 'Not signed in yet, Not signed in'],
    ['a piece without a row keeps the whole text Chinese', '还没有登录；不认识', '还没有登录；不认识'],
    ['pieces may be patterns', '还没有登录；同步出错：y', 'Not signed in yet; Sync error: y'],
  ])('splits English: %s', (_name, text, shown) => {
    expect(enC.translateMessage(text)).toBe(shown);
  });

  // The free question's query failures reach the page inside the answer's
  // failed check, one failure per query.
  it.each([
    ['只能是一条 SELECT 语句', 'Only a single SELECT statement is allowed'],
    ['只能读 v_ 开头的视图', 'Only views whose names start with v_ can be read'],
    ['只能是只读的 SELECT 语句', 'Only a read-only SELECT statement is allowed'],
    ['查询太慢，超过 2 秒被停下了：换一个简单些的写法', 'The query took over 2 s and was stopped; try a simpler one'],
    ['查询太长了，最多 16 KB：换一个简单些的写法', 'The query is too long (at most 16 KB); try a simpler one'],
    ['查询要的内存太多，被停下了：换一个简单些的写法', 'The query needed too much memory and was stopped; try a simpler one'],
  ])('shows the query failure %s in English', (failure, english) => {
    expect(enC.translateMessage(`AI 的回答两次都没通过检查：SQL 运行出错：${failure}`)).toBe(
      `The AI’s answer failed the checks twice: The SQL failed: ${english}`,
    );
  });

  it.each([[''], [null], [undefined]])('gives an empty text for %j', (text) => {
    expect(enF.translateMessage(text)).toBe('');
  });
});

describe('convertFigure', () => {
  it.each([
    ['t', '210.5', true, '410.9°F'],
    ['t', '196', true, '385°F'],
    ['t', '-40', true, '-40°F'],
    ['t', '0.25', true, '32.45°F'],
    ['d', '-3', true, '-5°F'],
    ['d', '2.5', true, '4.5°F'],
    ['r', '6.2', true, '11.2°F/min'],
    ['n', '18.5', true, '33.3'],
    ['n', '0.25', true, '0.45'],
    ['t', '210.50', false, '210.50°C'],
    ['d', '-3', false, '-3°C'],
    ['r', '6.2', false, '6.2°C/min'],
    ['n', '18.5', false, '18.5'],
  ] as const)('%s %s (°F %s) gives %s', (kind, figure, fahrenheit, shown) => {
    expect(convertFigure(kind, figure, fahrenheit)).toBe(shown);
  });
});

describe('compilePattern', () => {
  it('escapes expression characters in the literal text', () => {
    const row = compilePattern(['读 (a+b)*[c] {0}? $^|.\\', 'x']);
    expect(row.expression.test('读 (a+b)*[c] 1? $^|.\\')).toBe(true);
    expect(row.expression.test('读 aab 1? $^|.\\')).toBe(false);
  });

  it('records slots in order and tells figure rows apart', () => {
    const row = compilePattern(['{1}：{0:t}', '']);
    expect(row.slots).toEqual([{ slot: 1, kind: null }, { slot: 0, kind: 't' }]);
    expect(row.isFigureRow).toBe(true);
    expect(compilePattern(['{0}（{1}）', '']).isFigureRow).toBe(false);
  });

  it('compiles every row of the table', () => {
    for (const row of messagePatterns) expect(() => compilePattern(row)).not.toThrow();
  });
});

function memoryStorage(initial: Record<string, string> = {}, keeps = true): TextStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (key) => data.get(key) ?? null,
    setItem: (key, value) => {
      if (keeps) data.set(key, value);
    },
  };
}

describe('display settings', () => {
  const throwing: TextStorage = {
    getItem: () => {
      throw new Error('denied');
    },
    setItem: () => {
      throw new Error('denied');
    },
  };

  it.each([
    ['absent storage', null, { language: 'zh', fahrenheit: false }],
    ['storage that throws', throwing, { language: 'zh', fahrenheit: false }],
    ['empty storage', memoryStorage(), { language: 'zh', fahrenheit: false }],
    ['English and °F', memoryStorage({ lang: 'en', tempUnit: 'F' }), { language: 'en', fahrenheit: true }],
    ['unknown values', memoryStorage({ lang: 'fr', tempUnit: 'K' }), { language: 'zh', fahrenheit: false }],
  ])('reads %s', (_name, storage, settings) => {
    expect(readDisplaySettings(storage)).toEqual(settings);
  });

  const page: DisplaySettings = { language: 'zh', fahrenheit: false };

  it.each([
    ['the same language and unit', { language: 'zh', temp_unit: 'C' }, memoryStorage(), false],
    ['unknown values read as the defaults', { language: 'xx', temp_unit: null }, memoryStorage(), false],
    ['only the unit changed', { language: 'zh', temp_unit: 'F' }, memoryStorage(), true],
    ['only the language changed', { language: 'en', temp_unit: 'C' }, memoryStorage(), true],
    ['storage that does not keep values', { language: 'en', temp_unit: 'F' }, memoryStorage({}, false), false],
    ['storage that throws', { language: 'en', temp_unit: 'F' }, throwing, false],
    ['no storage', { language: 'en', temp_unit: 'F' }, null, false],
  ])('%s: reload %s', (_name, prefs, storage, reloads) => {
    let reloaded = 0;
    expect(applyDisplayPrefsWith(prefs, page, storage, () => reloaded++)).toBe(reloads);
    expect(reloaded).toBe(reloads ? 1 : 0);
  });

  it('stores both keys before reloading', () => {
    const storage = memoryStorage({ lang: 'en', tempUnit: 'F' });
    applyDisplayPrefsWith({ language: 'zh', temp_unit: 'F' }, { language: 'en', fahrenheit: true }, storage, () => {});
    expect(Object.fromEntries(storage.data)).toEqual({ lang: 'zh', tempUnit: 'F' });
  });
});
