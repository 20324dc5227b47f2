// The "controls" pane: how the machine's own dials read, and the machine-wide
// calibration offsets shared by every bean.
import { useState } from 'react';
import { AutoComplete, Button, Col, Form, InputNumber, Modal, Row, Switch, Tag, type FormInstance } from 'antd';
import { backendApi } from '../api/backendApi';
import type { CalKind, MachineProfile } from '../api/types';
import { calKindLabels, calUnitForScale, formatCalDelta } from '../format';
import { translate } from '../i18n';
import { appStore, useAppStore } from '../store';
import { balanceFits, shownOffsets } from './machineForm';
import { FormBody, SaveBar, SettingsCard } from './parts';

type MachineForm = FormInstance<MachineProfile>;

const suggestions = (units: readonly string[]) => units.map((u) => ({ value: translate(u) }));
const POWER_UNITS = ['%', 'W', 'kW'];
const AIRFLOW_UNITS = ['%', 'Pa', '档'];
const DRUM_UNITS = ['rpm', '档', 'Hz'];

function ScaleFields({ control, label, units }: { control: 'power_scale' | 'airflow_scale'; label: string; units: string[] }) {
  return (
    <>
      <Col span={12}>
        <Form.Item
          name={[control, 'unit']}
          label={translate('{0}单位', label)}
          rules={[{ required: true }, { max: 8 }]}
        >
          <AutoComplete options={suggestions(units)} />
        </Form.Item>
      </Col>
      <Col span={12}>
        <Form.Item
          name={[control, 'max']}
          label={translate('{0}满刻度', label)}
          rules={[{ required: true }]}
          tooltip={translate('旋钮或表盘拧到底时的读数')}
        >
          <InputNumber min={0.1} max={100000} style={{ width: '100%' }} />
        </Form.Item>
      </Col>
    </>
  );
}

function ManualControls({ form }: { form: MachineForm }) {
  const drumOn = Form.useWatch(['drum', 'enabled'], form);
  return (
    <>
      <p className="small muted">
        {translate('机器读不到的火力、风门和转速，按你的表盘来填。方案和 AI 都按这里的单位给值，烘焙时你照着拧，再在烘焙页记下实际值。')}
      </p>
      <Row gutter={12}>
        <ScaleFields control="power_scale" label={translate('火力')} units={POWER_UNITS} />
        <ScaleFields control="airflow_scale" label={translate('风门')} units={AIRFLOW_UNITS} />
        <Col span={12}>
          <Form.Item
            name={['airflow_scale', 'balance']}
            label={translate('平衡风门')}
            dependencies={[['airflow_scale', 'max']]}
            tooltip={translate('风门平时停在哪里算平衡，按表盘读数填（比如 22.5 Pa）。填了之后，规则方案和 AI 都围绕它给风门')}
            rules={[
              ({ getFieldValue }) => ({
                validator: (_, value: number | null | undefined) =>
                  balanceFits(value, getFieldValue(['airflow_scale', 'max']))
                    ? Promise.resolve()
                    : Promise.reject(new Error(translate('要在 0 和满刻度之间'))),
              }),
            ]}
          >
            <InputNumber
              min={0}
              step={0.5}
              placeholder={translate('不填就按方案原样')}
              title={translate('不填就按方案原样')}
              style={{ width: '100%' }}
            />
          </Form.Item>
        </Col>
      </Row>
      <Form.Item
        name={['drum', 'enabled']}
        label={translate('记录滚筒转速')}
        valuePropName="checked"
        tooltip={translate('打开后，方案每一步都会写转速，烘焙页可以按按钮记录')}
      >
        <Switch />
      </Form.Item>
      {drumOn && (
        <Row gutter={12}>
          <Col span={6}>
            <Form.Item name={['drum', 'unit']} label={translate('转速单位')} tooltip={translate('可以不填，只记数字')}>
              <AutoComplete options={suggestions(DRUM_UNITS)} />
            </Form.Item>
          </Col>
          <Col span={6}>
            <Form.Item name={['drum', 'max']} label={translate('最大')} rules={[{ required: true }]}>
              <InputNumber min={0.1} max={10000} style={{ width: '100%' }} />
            </Form.Item>
          </Col>
          <Col span={6}>
            <Form.Item name={['drum', 'step']} label={translate('每档')} rules={[{ required: true }]}>
              <InputNumber min={0.01} max={1000} style={{ width: '100%' }} />
            </Form.Item>
          </Col>
          <Col span={6}>
            <Form.Item name={['drum', 'usual']} label={translate('常用')} rules={[{ required: true }]}>
              <InputNumber min={0} max={10000} style={{ width: '100%' }} />
            </Form.Item>
          </Col>
        </Row>
      )}
    </>
  );
}

function MachineCorrection() {
  const offsets = useAppStore((s) => s.info?.machine_offsets);
  const drumOn = useAppStore((s) => s.info?.machine.drum.enabled === true);
  const [confirming, setConfirming] = useState(false);
  const [clearing, setClearing] = useState(false);
  const shown = shownOffsets(offsets ?? {}, drumOn);

  const clear = async () => {
    setClearing(true);
    try {
      await backendApi.resetMachineOffsets();
      await appStore.getState().loadInfo();
      setConfirming(false);
    } catch {
      // the confirmation stays open
    } finally {
      setClearing(false);
    }
  };

  if (shown.length === 0) {
    return <div className="small muted">{translate('还没有。校准时选「本机」的火力/风门调整会记在这里。')}</div>;
  }
  return (
    <div className="offset-tags">
      {shown.map(([kind, value]) => {
        const label = calKindLabels[kind as CalKind];
        const unit = label ? calUnitForScale({ kind, unit: label.unit }).unit : '';
        return (
          <Tag key={kind} color="purple">
            {label?.label ?? kind} {formatCalDelta(unit, value)}
          </Tag>
        );
      })}
      <Button type="link" danger size="small" onClick={() => setConfirming(true)}>
        {translate('清除')}
      </Button>
      <Modal
        open={confirming}
        title={translate('清除本机校正？')}
        okText={translate('清除')}
        cancelText={translate('取消')}
        okButtonProps={{ danger: true }}
        confirmLoading={clearing}
        onOk={() => void clear()}
        onCancel={() => setConfirming(false)}
      >
        {translate('以后的方案不再叠加这些修正。')}
      </Modal>
    </div>
  );
}

export function ControlsPane({ form, unsaved }: { form: MachineForm; unsaved: boolean }) {
  return (
    <>
      <FormBody>
        <SettingsCard title={translate('手动调的变量')}>
          <ManualControls form={form} />
        </SettingsCard>
        <SettingsCard title={translate('本机校正')} sub={translate('所有豆子共用')}>
          <MachineCorrection />
        </SettingsCard>
      </FormBody>
      <SaveBar unsaved={unsaved} />
    </>
  );
}
