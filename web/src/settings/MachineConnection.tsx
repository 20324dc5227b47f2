// Where the temperatures come from: the simulator, the HB box on a serial
// port, or another Modbus device on a serial line or the network.
import { useCallback, useEffect, useState } from 'react';
import { ApiOutlined, ReloadOutlined, SearchOutlined } from '@ant-design/icons';
import { App, AutoComplete, Button, Col, Form, InputNumber, Row, Segmented, Select, Switch, type FormInstance } from 'antd';
import Input from 'antd/es/input/Input';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { HbConfig, MachineProfile, PortInfo, PortProbe } from '../api/types';
import { extraChannelsText, formatTemp } from '../format';
import { translate, translateMessage } from '../i18n';
import { useAppStore } from '../store';
import { DEVICE_SETTINGS_ID } from '../roast/deviceSettings';
import { pickLikelyPort, registerFormats } from './machineForm';

type Form = FormInstance<MachineProfile>;

const DEVICES = [
  { value: 'sim', label: '模拟器' },
  { value: 'hb', label: 'RE zed' },
  { value: 'modbus', label: '其他 Modbus 设备' },
];
const HEAT_BIAS = [
  { value: 0.94, label: '偏冷' },
  { value: 1, label: '标准' },
  { value: 1.06, label: '偏热' },
];
const BAUDS = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200];
const PARITIES = [
  { value: 'none', label: '无' },
  { value: 'odd', label: '奇' },
  { value: 'even', label: '偶' },
];

const translated = <T,>(options: ReadonlyArray<{ value: T; label: string }>) =>
  options.map((o) => ({ value: o.value, label: translate(o.label) }));

const whole = { precision: 0 } as const;

function ConnectionStatus({ device }: { device: string }) {
  const roast = useAppStore((s) => s.roast);
  const lastError = useAppStore((s) => s.lastError);
  let text: string;
  let ok = false;
  if (roast?.device.kind !== device) {
    text = translate('保存后开始连接。App 只读温度，火力和风门还是在机器上手动调。');
  } else if (lastError) {
    text = translate('还没连上：{0}', translateMessage(lastError));
  } else if (roast.reading) {
    const { reading } = roast;
    const et = roast.device.has_et ? translate(' · 环境温 {0}', formatTemp(reading.et)) : '';
    text = translate('已连接 · 豆温 {0}{1}', formatTemp(reading.bt), et) + extraChannelsText(reading);
    ok = true;
  } else {
    text = translate('正在连接');
  }
  return (
    <div role="status" className={`hint ${ok ? 'ok' : 'info'}`}>
      <ApiOutlined /> {text}
    </div>
  );
}

interface PortPickerProps {
  name: readonly string[];
  ports: readonly PortInfo[];
  onReload(): void;
}

function PortPicker({ name, ports, onReload }: PortPickerProps) {
  const options = ports.map((p) => ({
    value: p.name,
    label: p.label ? `${p.name} · ${translateMessage(p.label)}` : p.name,
  }));
  return (
    <Form.Item label={translate('串口')} required={false}>
      <div className="port-row">
        <Form.Item name={[...name]} noStyle rules={[{ required: true, message: translate('选一个串口') }]}>
          <AutoComplete
            options={options}
            placeholder={translate(ports.length > 0 ? '选择或输入串口' : '没有找到串口，接好机器后点刷新')}
          />
        </Form.Item>
        <Button icon={<ReloadOutlined />} aria-label={translate('刷新串口列表')} onClick={onReload} />
      </div>
    </Form.Item>
  );
}

function probeLine(probe: PortProbe): string {
  if (probe.message === 'in_use') return translate('正在用，读数正常');
  if (probe.ok) {
    const et = probe.et !== null && probe.et !== undefined ? translate(' · 环境温 {0}', formatTemp(probe.et)) : '';
    return translate('是 HB，豆温 {0}', formatTemp(probe.bt ?? 0)) + et;
  }
  return translateMessage(probe.message ?? '');
}

function SearchResults({ probes }: { probes: readonly PortProbe[] }) {
  if (probes.length === 0) {
    return (
      <div className="hint info">
        {translate('没有找到 USB 线的串口。检查线插好了没有；有的线要先装驱动（CH340 或 CP210x）。蓝牙口不在这里试。')}
      </div>
    );
  }
  return (
    <div className="hint info probe-lines">
      {probes.map((probe) => (
        <div key={probe.port}>
          <b>{probe.port}</b> · {probeLine(probe)}
        </div>
      ))}
      {!probes.some((p) => p.ok) && (
        <div className="small muted">{translate('一个都没回：看机器开了没有、Artisan 关了没有。')}</div>
      )}
    </div>
  );
}

function RawReply() {
  const raw = useAppStore((s) => (s.roast?.device.kind === 'hb' ? s.roast.device.raw : null));
  if (!raw) return null;
  return (
    <div className="small muted">
      {translate('机器最近一次的原始回复：')}
      <code className="raw-reply">{raw}</code>
    </div>
  );
}

interface BoxProps {
  form: Form;
  ports: readonly PortInfo[];
  readPorts(): Promise<void>;
}

function BoxPanel({ form, ports, readPorts }: BoxProps) {
  const { message } = App.useApp();
  const [searching, setSearching] = useState(false);
  const [probes, setProbes] = useState<PortProbe[] | null>(null);

  const search = async () => {
    setSearching(true);
    try {
      const hb = form.getFieldValue('hb') as HbConfig;
      const reply = await backendApi.findRoaster(hb);
      setProbes(reply);
      void readPorts();
      const found = reply.filter((p) => p.ok);
      if (found.length === 1) {
        form.setFieldValue(['hb', 'port'], found[0].port);
        if (found[0].message !== 'in_use') void message.success(translate('找到了：{0}。点「保存」开始用它。', found[0].port));
      }
    } catch (error) {
      void message.error(errorText(error));
    } finally {
      setSearching(false);
    }
  };

  return (
    <div className="device-box">
      <ConnectionStatus device="hb" />
      <PortPicker name={['hb', 'port']} ports={ports} onReload={() => void readPorts()} />
      <div className="box-search">
        <Button size="small" icon={<SearchOutlined />} loading={searching} onClick={() => void search()}>
          {translate(searching ? '正在一个个试 USB 口…' : '自动找机器（USB 线）')}
        </Button>
        {probes && <SearchResults probes={probes} />}
      </div>
      <p className="small muted">
        {translate(
          '推荐用 USB 线：插上后点刷新，选新出现的 usbserial 那个。蓝牙（/dev/cu.HBroaster，先在系统蓝牙里配对）有时显示已连接，机器却不回话。同一时间只能有一个软件连着机器，先关掉 Artisan。',
        )}
      </p>
      <Row gutter={12}>
        <Col span={12}>
          <Form.Item name={['hb', 'timeout_ms']} label={translate('等待回复（毫秒）')} tooltip={translate('蓝牙连接慢，可以设到 1000')}>
            <InputNumber min={200} max={3000} step={100} {...whole} style={{ width: '100%' }} />
          </Form.Item>
        </Col>
      </Row>
      <div className="switch-row">
        <Form.Item name={['hb', 'extra']} valuePropName="checked" noStyle>
          <Switch size="small" />
        </Form.Item>
        <span>{translate('同时读炉体温和第 2 路风温')}</span>
      </div>
      <div className="switch-row">
        <Form.Item name={['hb', 'swap']} valuePropName="checked" noStyle>
          <Switch size="small" />
        </Form.Item>
        <span>{translate('豆温和环境温对调（两个温度显示反了时打开）')}</span>
      </div>
      <RawReply />
    </div>
  );
}

function ChannelFields({ channel }: { channel: 'bt' | 'et' }) {
  const at = (key: string) => ['modbus', channel, key];
  return (
    <Row gutter={12}>
      <Col span={8}>
        <Form.Item name={at('slave')} label={translate('站号')} rules={[{ required: true }]}>
          <InputNumber min={1} max={247} {...whole} style={{ width: '100%' }} />
        </Form.Item>
      </Col>
      <Col span={8}>
        <Form.Item name={at('function')} label={translate('功能码')}>
          <Select
            options={[
              { value: 3, label: translate('3 保持寄存器') },
              { value: 4, label: translate('4 输入寄存器') },
            ]}
          />
        </Form.Item>
      </Col>
      <Col span={8}>
        <Form.Item name={at('register')} label={translate('寄存器')} rules={[{ required: true }]}>
          <InputNumber min={0} max={65535} {...whole} style={{ width: '100%' }} />
        </Form.Item>
      </Col>
      <Col span={16}>
        <Form.Item name={at('format')} label={translate('数据格式')}>
          <Select
            popupMatchSelectWidth={false}
            options={registerFormats.map((f) => ({ value: f.value, label: f.value === 'bcd' ? f.label : translate(f.label) }))}
          />
        </Form.Item>
      </Col>
      <Col span={8}>
        <Form.Item name={at('divisor')} label={translate('除以')} tooltip={translate('寄存器里存的是十分之一度时选 10')}>
          <Select options={[1, 10, 100].map((v) => ({ value: v, label: String(v) }))} />
        </Form.Item>
      </Col>
    </Row>
  );
}

function ModbusPanel({ form, ports, readPorts }: BoxProps) {
  const transport = Form.useWatch(['modbus', 'transport'], form);
  const etOn = Form.useWatch(['modbus', 'et', 'enabled'], form);
  return (
    <div className="device-box">
      <ConnectionStatus device="modbus" />
      <Form.Item name={['modbus', 'transport']} label={translate('连接方式')}>
        <Segmented
          options={[
            { value: 'serial', label: translate('串口（USB 或蓝牙）') },
            { value: 'tcp', label: translate('网络') },
          ]}
        />
      </Form.Item>
      {transport === 'tcp' ? (
        <Row gutter={12}>
          <Col span={16}>
            <Form.Item
              name={['modbus', 'host']}
              label={translate('设备地址')}
              rules={[{ required: true, whitespace: true, message: translate('填设备的 IP 或主机名') }]}
            >
              <Input placeholder={translate('例如 192.168.1.50')} />
            </Form.Item>
          </Col>
          <Col span={8}>
            <Form.Item name={['modbus', 'tcp_port']} label={translate('端口')}>
              <InputNumber min={1} max={65535} {...whole} style={{ width: '100%' }} />
            </Form.Item>
          </Col>
        </Row>
      ) : (
        <>
          <PortPicker name={['modbus', 'port']} ports={ports} onReload={() => void readPorts()} />
          <Row gutter={12}>
            <Col span={6}>
              <Form.Item name={['modbus', 'baud']} label={translate('波特率')}>
                <Select options={BAUDS.map((v) => ({ value: v, label: String(v) }))} />
              </Form.Item>
            </Col>
            <Col span={6}>
              <Form.Item name={['modbus', 'data_bits']} label={translate('数据位')}>
                <Select options={[7, 8].map((v) => ({ value: v, label: String(v) }))} />
              </Form.Item>
            </Col>
            <Col span={6}>
              <Form.Item name={['modbus', 'parity']} label={translate('校验')}>
                <Select options={translated(PARITIES)} />
              </Form.Item>
            </Col>
            <Col span={6}>
              <Form.Item name={['modbus', 'stop_bits']} label={translate('停止位')}>
                <Select options={[1, 2].map((v) => ({ value: v, label: String(v) }))} />
              </Form.Item>
            </Col>
          </Row>
        </>
      )}
      <Row gutter={12}>
        <Col span={12}>
          <Form.Item name={['modbus', 'timeout_ms']} label={translate('等待回复（毫秒）')} tooltip={translate('蓝牙连接慢，可以设到 1000')}>
            <InputNumber min={100} max={5000} step={100} {...whole} style={{ width: '100%' }} />
          </Form.Item>
        </Col>
        <Col span={12}>
          <Form.Item name={['modbus', 'unit']} label={translate('机器上报的单位')}>
            <Segmented
              options={[
                { value: 'c', label: '°C' },
                { value: 'f', label: '°F' },
              ]}
            />
          </Form.Item>
        </Col>
      </Row>
      <div className="section-label">{translate('豆温 BT')}</div>
      <ChannelFields channel="bt" />
      <div className="section-label switch-row">
        <span>{translate('环境温 ET')}</span>
        <Form.Item name={['modbus', 'et', 'enabled']} valuePropName="checked" noStyle>
          <Switch size="small" aria-label={translate('读取环境温')} />
        </Form.Item>
      </div>
      {etOn && <ChannelFields channel="et" />}
    </div>
  );
}

// A failed read of the ports is the same as none found.
function usePorts(form: Form, device: string | undefined) {
  const [ports, setPorts] = useState<PortInfo[]>([]);
  const readPorts = useCallback(async () => {
    setPorts(await backendApi.listSerialPorts().catch(() => []));
  }, []);
  useEffect(() => {
    if (device === 'hb' || device === 'modbus') void readPorts();
  }, [device, readPorts]);
  useEffect(() => {
    if (device !== 'hb' || form.getFieldValue(['hb', 'port'])) return;
    const likely = pickLikelyPort(ports);
    if (likely) form.setFieldValue(['hb', 'port'], likely);
  }, [ports, device, form]);
  return { ports, readPorts };
}

export function MachineConnection({ form }: { form: Form }) {
  const device = Form.useWatch('device', form) as string | undefined;
  const { ports, readPorts } = usePorts(form, device);
  return (
    <>
      <div id={DEVICE_SETTINGS_ID} />
      <Form.Item name="device" label={translate('设备')}>
        <Segmented options={translated(DEVICES)} />
      </Form.Item>
      {device === 'sim' && (
        <>
          <p className="small muted sim-help">
            {translate('接 RE zed：选「RE zed」，选好串口（蓝牙或 USB 线）后保存。')}
          </p>
          <Form.Item
            name="sim_heat_bias"
            label={translate('模拟器的机器性格')}
            tooltip={translate('偏热的机器同样的火力升温更快。用来练习校准：AI 应该学到「本机校正」。')}
          >
            <Segmented options={translated(HEAT_BIAS)} />
          </Form.Item>
        </>
      )}
      {device === 'hb' && <BoxPanel form={form} ports={ports} readPorts={readPorts} />}
      {device === 'modbus' && <ModbusPanel form={form} ports={ports} readPorts={readPorts} />}
    </>
  );
}
