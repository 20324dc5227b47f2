// Fixed messages of the back end and of the preview back end, plus a few
// later texts of the page. The page's own table wins on a shared key.
export const messageTexts: Readonly<Record<string, string>> = {
  // Shared last resort and the rows that other texts are measured against.
  '未知错误': 'Unknown error',
  // The shell's bridge, fetched by a browser without the key.
  '这个地址已经打开过，这里连接不到 zuvod。请重新启动 zuvod，打开它新打印出的地址。':
    'This address was already opened, so this page cannot reach zuvod. Restart zuvod and open the new address it prints.',
  '平衡': 'Balance',
  '养豆天数': 'Rest days',

  // Roast core: session, plan checks, rule plans, calibration, doubts.
  '只能在预热状态下入豆': 'You can only charge while preheating',
  '批量要大于 0 g，且不超过 30 kg': 'The batch must be above 0 g and at most 30 kg',
  '还没有温度读数，检查设备连接': 'No temperature reading yet; check the device connection',
  '只有在烘焙中才能标记事件': 'Events can only be marked while roasting',
  '入豆和出豆有单独的按钮': 'Charge and drop have their own buttons',
  '还没有数据': 'No data yet',
  '还没有入豆': 'Not charged yet',
  '关键点里有非数字的值': 'A key point holds a value that is not a number',
  '回温点温度必须低于入豆温': 'The turning point must be cooler than the charge temperature',
  '时间顺序必须是 回温点 < 转黄 < 一爆 < 出豆，且相邻至少间隔 20 秒':
    'Times must go turning point < yellowing < first crack < drop, at least 20 s apart',
  '温度必须逐点升高：回温点 < 转黄 < 一爆 < 出豆':
    'Temperatures must rise from point to point: turning point < yellowing < first crack < drop',
  '缺少火力/风门操作': 'Power and airflow steps are missing',
  '第一条操作必须在 0 秒（入豆时）': 'The first step must be at 0 s (the charge)',
  '火力和风门必须在 0–100% 之间': 'Power and airflow must be between 0 and 100%',
  '高密度规则': 'High-density rule',
  '中密度规则': 'Medium-density rule',
  '本机校正': 'Machine correction',
  '本豆校准': 'This bean’s calibration',
  '入豆，前段给足能量': 'Charge; give plenty of energy early',
  '脱水后段，稳住 RoR': 'Late drying; keep the RoR steady',
  '转黄，进入梅纳阶段': 'Yellowing; into the Maillard phase',
  '让 RoR 平稳下降': 'Let the RoR fall smoothly',
  '一爆前降火，防止冲温': 'Lower the power before first crack to avoid a surge',
  '发展阶段，避免 RoR 回升': 'Development; keep the RoR from rising again',
  '一爆前 30 秒降火，防止 RoR 回升': 'Lower the power 30 s before first crack to keep the RoR from rising again',
  '有事件标在入豆之前或出豆之后，已忽略': 'An event marked before the charge or after the drop was ignored',
  '有事件标在入豆之前或出豆之后，入豆或出豆可能标错了':
    'An event is marked before the charge or after the drop; the charge or drop may be marked wrongly',
  '这一锅没有方案': 'This roast has no plan',

  // Store and records.
  '豆子名称不能为空': 'The bean name cannot be empty',
  '找不到豆子': 'Bean not found',
  '找不到方案': 'Plan not found',
  '找不到炉次': 'Roast not found',
  '找不到': 'Not found',
  '这个文件不是zuvod的备份': 'This file is not a zuvod backup',

  // Devices and the Modbus source.
  '滚筒转速的最大值和每档都要大于 0，每档不能比最大值大，常用转速要在范围内，单位最多 8 个字':
    'The drum speed maximum and step must be above 0, the step not above the maximum, the usual speed within the range, and the unit at most 8 characters',
  '还没有选串口': 'No serial port chosen yet',
  '机器没有回应。检查串口选得对不对、机器有没有开，Artisan 是不是还连着它':
    'The roaster does not answer. Check that the right serial port is chosen, the roaster is on, and Artisan is not still connected to it',
  '机器没有回应': 'The roaster does not answer',
  '蓝牙连着，但机器一直没有回应。建议改用 USB 线：插上后在设置里点串口旁边的刷新，选 usbserial 那个':
    'Bluetooth is connected but the roaster never answers. Try the USB cable: plug it in, click refresh beside the serial port in Settings and choose the usbserial one',
  '写串口失败': 'Writing to the serial port failed',
  '读串口失败': 'Reading the serial port failed',
  '系统的蓝牙串口没有响应。先把烘豆机断电再开；还不行就重启电脑':
    'The system’s Bluetooth serial port does not respond. Switch the roaster off and on; if that does not help, restart the computer',
  '正在连接设备': 'Connecting to the device',
  '设备的回复不完整': 'The device’s reply is incomplete',
  '设备回复的校验码不对，检查波特率、校验位和接线':
    'The device’s reply has a wrong checksum; check the baud rate, parity and wiring',
  '回复来自别的站号或功能码，检查站号设置':
    'The reply came from another station or function code; check the station number',
  '设备不支持这个功能码（换 3 或 4 试试）': 'The device does not support this function code (try 3 or 4)',
  '设备上没有这个寄存器地址': 'The device has no such register address',
  '设备没有回应': 'The device does not answer',
  '还没有填设备的网络地址': 'The device’s network address is not filled in yet',
  '串口参数不对：数据位只能是 7 或 8，停止位只能是 1 或 2':
    'Wrong serial settings: data bits can only be 7 or 8, stop bits only 1 or 2',
  '豆温是必须的，不能关闭': 'Bean temperature is required and cannot be turned off',
  '寄存器里的值按当前的数据格式解不出来，检查数据格式设置':
    'The register value cannot be decoded with the current data format; check the data format setting',
  '设备的读数不是有效的数字，等下一次读数': "The device's reading is not a valid number; waiting for the next reading",

  // Workbench commands.
  '这一锅的校准已经采纳过了': 'This roast’s calibration has already been adopted',
  '这一锅没有关联豆子': 'This roast has no bean linked',
  '网关地址必须以 https:// 开头（本机调试可以用 http://localhost）':
    'The gateway address must start with https:// (http://localhost for local testing)',
  '模型别名不能为空': 'The model alias cannot be empty',
  '已采纳的校准不能再改': 'An adopted calibration cannot be changed',
  '库存要填 0 或更大的数': 'Stock must be 0 or more',
  '这一锅是按方案烘的，豆子跟着方案走，不能改。':
    'This roast followed a plan; its bean comes from the plan and cannot be changed.',
  '这一锅的校准已经采纳到原来的豆子上，不能再改关联。':
    'This roast’s calibration has been adopted for its bean; the link cannot be changed any more.',
  '机器名称、容量和默认批量都要填': 'Machine name, capacity and default batch are all required',
  '批量要在 50 g 到 30 kg 之间': 'The batch must be between 50 g and 30 kg',
  '这一锅没有烘完（App 中途退出），不能用来校准。':
    'This roast was not finished (the app quit midway) and cannot be used for calibration.',
  '这一锅没有方案，AI 无法对照校准。可以手动添加校准项。':
    'This roast has no plan for the AI to compare against. You can add calibration items by hand.',
  '先填杯测反馈，或者在「出豆后」写下这一锅的感受，再校准':
    'Fill in the cupping feedback, or write how this roast went under “After the drop”, then calibrate',
  '不支持的导出格式': 'Unsupported export format',

  // Green and roasted stock.
  '这一锅没有关联豆子，先在历史炉次里选一下豆子。': 'This roast has no bean linked; choose the bean in History first.',
  '这一锅已经出过库，不能移出；用不完就选「清掉剩下的」。':
    'Coffee from this roast has already gone out, so it cannot be taken out of stock; choose “Clear what is left” instead.',
  '烘焙入库这条不能撤销；不想放进库存就选「移出库存」。':
    'The roasted-in entry cannot be undone; choose “Take out of stock” if it should not be in stock.',
  '这一锅已经又出过库，撤销会变成负数；请改用盘点。':
    'Coffee from this roast has gone out since; undoing would go below zero. Use a count instead.',
  '这一批的豆子已经用掉一部分，撤销会变成负数；请改用盘点。':
    'Part of this lot has been used; undoing would go below zero. Use a count instead.',
  '重量要填数字': 'The weight must be a number',
  '到货重量不能是负数': 'The weight received cannot be negative',
  '这一批已经烘过，不能删除；用完了就点「用完归档」。':
    'This lot has been roasted and cannot be deleted; use “Close as used up” when it is finished.',
  '这一批已经归档；要改先撤销归档。': 'This lot is closed; reopen it before changing it.',
  '这一批已经归档；先撤销归档再改。': 'This lot is closed; reopen it before changing it.',
  '盘点重量要填 0 或更大的数': 'The counted weight must be 0 or more',
  // What the bounds' messages name (the figure or the lot), in front of their limits.
  '这一批生豆': 'This green lot',
  '这一锅熟豆': 'This roasted lot',
  '盘点重量': 'Counted weight',
  '调整重量': 'Correction',
  '最低量': 'Minimum to keep',
  '出库重量': 'Weight out',
  '杂费': 'Extra costs',
  '这条已经撤销过了': 'This entry has already been undone',
  '撤销记录本身不能再撤销': 'An undo entry cannot itself be undone',
  '提醒线要填 0 或更大的数': 'The reminder level must be 0 or more',
  '只能选这个豆子还没归档的批次': 'Only open lots of this bean can be chosen',
  '出豆重量要填大于 0 的数': 'The roasted weight must be above 0',
  '先填一下这一锅的出豆重量': 'Fill in this roast’s roasted weight first',
  '出库重量要填大于 0 的数': 'The weight taken out must be above 0',
  '选一下出库原因': 'Choose a reason for taking it out',
  '这一锅熟豆已经用完了': 'This roast’s coffee is used up',
  '赏味天数至少 1 天': 'Best-before days must be at least 1',
  '填 0 到 180 天': 'Enter 0 to 180 days',
  '用途只能是手冲或意式': 'The use can only be filter or espresso',
  '最低量要填 0 或更大的数': 'The minimum must be 0 or more',
  '到货日期要写成 2026-11-14 这样': 'Write the arrival date like 2026-11-14',
  '含水率填百分比，一般在 9% 到 13% 之间': 'Enter moisture as a percentage, usually between 9% and 13%',
  '密度填 g/L，一般在 600 到 850 之间': 'Enter density in g/L, usually between 600 and 850',

  // Log reader, import, export and backup.
  '文件末尾有多余的内容': 'There is extra content at the end of the file',
  '嵌套太深': 'Nested too deeply',
  '文件不完整': 'The file is incomplete',
  '不认识的写法': 'Unrecognised syntax',
  '数字写得不对': 'A number is written wrongly',
  '文字没有结束': 'A text is not closed',
  '转义不完整': 'An escape is incomplete',
  '转义里不是十六进制数': 'An escape does not hold a hexadecimal number',
  '文字不是 UTF-8': 'The text is not UTF-8',
  '列表没有正确结束': 'A list is not closed properly',
  '字典的键不是文字或数字': 'A dictionary key is not a text or a number',
  '字典里缺少冒号': 'A colon is missing in a dictionary',
  '字典没有正确结束': 'A dictionary is not closed properly',
  '不是烘焙记录': 'Not a roast log',
  '不是烘焙记录：里面没有温度曲线': 'Not a roast log: it has no temperature curve',
  '曲线里没有能用的豆温读数': 'The curve has no usable bean temperature readings',
  '没有标记出豆，用了记录的最后一点': 'No drop was marked; the last point of the log was used',
  '没有标记出豆': 'No drop was marked',
  '曲线太短，不像是一锅完整的烘焙': 'The curve is too short to be a whole roast',
  'Artisan 导入': 'Artisan import',
  '导入的记录': 'Imported log',
  '这个文件夹里没有 .alog 文件': 'There are no .alog files in this folder',
  '导入时这个文件被改动了，没有导入；再导入一次就好':
    'The file changed during the import and was not imported; import it once more',
  '内存不够处理这个记录，没有导入': 'There was not enough memory for this log; it was not imported',
  '选一个放 Artisan 记录的文件夹': 'Choose a folder with Artisan logs',
  '选一个备份文件': 'Choose a backup file',
  '选 Artisan 记录文件': 'Choose Artisan log files',
  'Artisan 记录': 'Artisan logs',
  'CSV 表格': 'CSV table',
  '不能把备份存到 App 正在用的数据库文件上，换一个位置。':
    'A backup cannot be saved over the database the app is using; choose another place.',
  '正在烘焙，出豆以后再恢复备份。': 'A roast is in progress; restore the backup after the drop.',
  '这是 App 正在用的数据库，不是备份。': 'This is the database the app is using, not a backup.',
  '不能把导出的文件存到 App 正在用的数据库文件上，换一个位置。':
    'An export cannot be saved over the database the app is using; choose another place.',
  '现在没有打开的窗口，不能选择文件。请在 zuvod 窗口里再试一次。':
    'There is no open window to choose a file in. Try again in the zuvod window.',

  // AI gateway and its key.
  'AI 网关拒绝了这个 key。到「设置」里看一下 key 的来源和网关地址。':
    'The AI gateway refused this key. Check the key source and the gateway address in Settings.',
  'AI 网关限流了，稍等一分钟再试。': 'The AI gateway is rate-limiting; wait a minute and try again.',
  'AI 网关没有返回内容': 'The AI gateway returned nothing',
  'AI 没有返回 JSON': 'The AI did not return JSON',
  'AI 返回的 JSON 不完整': 'The JSON the AI returned is incomplete',
  'API key 不能为空': 'The API key cannot be empty',
  '这台电脑上没有找到 gcloud，所以没法自动取 modelgate 的 key。可以在下面手动填一个。':
    'gcloud was not found on this computer, so the modelgate key cannot be fetched automatically. You can enter one by hand below.',
  'gcloud 超过 25 秒没有返回，可能是网络或代理的问题。可以点「重新获取」再试。':
    'gcloud did not return within 25 s, perhaps a network or proxy problem. Click “Fetch again” to retry.',
  'gcloud 返回的内容不像一个 key。可以在下面手动填一个。':
    'What gcloud returned does not look like a key. You can enter one by hand below.',
  'gcloud 需要重新登录。在终端运行 gcloud auth login，然后点「重新获取」。':
    'gcloud needs you to sign in again. Run gcloud auth login in a terminal, then click “Fetch again”.',
  '在线': 'Online',
  'AI 自动补全没有打开，到「设置 → AI」里打开': 'AI autocomplete is off; turn it on in Settings → AI',
  '本机补全': 'Local completion',

  // Advisor.
  '还没有库存记录：先在生豆页记下进货，AI 才有数字可看。':
    'No stock records yet: record what you receive on the green coffee page first so the AI has figures to read.',
  '登录账号后才能发到邮箱。': 'Sign in to send it by e-mail.',
  '还没有简报，先生成一份。': 'No brief yet; make one first.',
  '云端还没有发简报的功能，等云端更新后再发。':
    'The cloud cannot send briefs yet; send it after the cloud is updated.',
  '只能是一条 SELECT 语句': 'Only a single SELECT statement is allowed',
  '只能读 v_ 开头的视图': 'Only views whose names start with v_ can be read',
  '只能是只读的 SELECT 语句': 'Only a read-only SELECT statement is allowed',
  '查询太慢，超过 2 秒被停下了：换一个简单些的写法': 'The query took over 2 s and was stopped; try a simpler one',
  '查询太长了，最多 16 KB：换一个简单些的写法': 'The query is too long (at most 16 KB); try a simpler one',
  '查询要的内存太多，被停下了：换一个简单些的写法': 'The query needed too much memory and was stopped; try a simpler one',

  // Account and sync.
  '没有网络，连不上账号服务': 'No network: cannot reach the account service',
  '账号服务没有及时回应，请稍后再试': 'The account service did not answer in time; try again later',
  '还没有登录': 'Not signed in yet',
  '账号服务还没准备好': 'The account service is not ready yet',
  '没有正在进行的登录': 'No sign-in is in progress',
  '登录已过期，请重新登录': 'The sign-in has expired; please sign in again',
  '验证码不对': 'Wrong code',
  '邮箱格式不对': 'The e-mail address is not valid',
  '太频繁了，等一分钟再试': 'Too many tries; wait a minute and try again',
  'AI 点数用完了': 'Out of AI credit',
  'AI 点数用完了，充值后才能继续用 AI': 'Out of AI credit; top up to keep using AI',
  '验证码过期了，请重新发送': 'The code has expired; please send a new one',
  '登录没有完成，请再试一次': 'The sign-in did not complete; please try again',
  '连不上云端，联网后会自动补传': 'Cannot reach the cloud; uploads resume once online',
  '登录已失效，请重新登录': 'The sign-in is no longer valid; please sign in again',
  '删除云端的豆子和炉次，并关闭同步？这台电脑上的数据不受影响。':
    'Delete the beans and roasts in the cloud and turn sync off? The data on this computer is not affected.',
  '没有登录': 'Not signed in',

  // Self-update and content packs.
  '内容包比正在用的旧': 'The content pack is older than the one in use',
  '公钥格式不对': 'The public key is malformed',
  '签名格式不对': 'The signature is malformed',
  '签名对不上，内容包没有用': 'The signature does not match; the content pack was not used',
  '内容包没有签名，没有用': 'The content pack is unsigned and was not used',
  '更新包地址不在配置的更新服务中': 'The update package address is not on the configured update service',
  '还没有下载好的新版本': 'No new version has been downloaded yet',
  '正在烘焙，出豆以后再重启更新': 'A roast is running; restart to update after the drop',
  '没有可以打开的安装包下载页': 'There is no download page for the installer to open',

  // Browser preview.
  '浏览器预览': 'Browser preview',
  '。浏览器预览里的导入是示例数据。': '. Imports in the browser preview are sample data.',
  '手动保存（预览内存）': 'Saved by hand (preview memory)',
  '（预览模式：这是规则方案，没有真正调用 AI）': ' (preview: this is a rule plan; no AI was called)',
  '浏览器预览没有数据库，恢复要在桌面 App 里做。':
    'The browser preview has no database; restore in the desktop app.',
  '没有拿到 AI 网关的 key。到「设置」里重新获取，或者手动填一个。':
    'No AI gateway key was found. Fetch it again in Settings, or enter one by hand.',
  '（预览模式的示例，没有真正调用 AI）': ' (a preview sample; no AI was called)',
  '（浏览器预览，数据不保存）': ' (browser preview; data is not saved)',
  '在线（预览模式）': 'Online (preview)',
  '风门按 Pa 记录，方案带滚筒转速': 'Airflow recorded in Pa; plans include drum speed',
  '日晒': 'Natural',
  '蜜处理': 'Honey',
  '水洗': 'Washed',
  '厌氧': 'Anaerobic',
  '厌氧水洗': 'Anaerobic washed',
  '厌氧日晒': 'Anaerobic natural',
  '粉红波旁': 'Pink Bourbon',
  '耶加雪菲 孔加 G1': 'Yirgacheffe Konga G1',
  '薇拉 粉红波旁': 'Huila Pink Bourbon',
  '哥伦比亚 · 薇拉': 'Colombia · Huila',
  '云南咖啡生豆商': 'Yunnan green coffee trader',
  '哥伦比亚直采': 'Colombia direct trade',
};
