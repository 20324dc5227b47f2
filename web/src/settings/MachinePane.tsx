// The "machine" pane: the temperature source and the machine's basic facts.
import { Col, Form, InputNumber, Row, type FormInstance } from 'antd';
import Input from 'antd/es/input/Input';
import TextArea from 'antd/es/input/TextArea';
import type { MachineProfile } from '../api/types';
import { translate } from '../i18n';
import { MachineConnection } from './MachineConnection';
import { FormBody, SaveBar, SettingsCard } from './parts';

interface PaneProps {
  form: FormInstance<MachineProfile>;
  unsaved: boolean;
}

const required = [{ required: true }];

export function MachinePane({ form, unsaved }: PaneProps) {
  return (
    <>
      <FormBody>
        <SettingsCard title={translate('连接')}>
          <MachineConnection form={form} />
        </SettingsCard>
        <SettingsCard title={translate('机器')}>
          <Row gutter={12}>
            <Col span={12}>
              <Form.Item name="name" label={translate('名称')} rules={required}>
                <Input />
              </Form.Item>
            </Col>
            <Col span={12}>
              <Form.Item name="capacity_g" label={translate('最大容量（g）')} rules={required}>
                <InputNumber min={50} max={60000} step={100} style={{ width: '100%' }} />
              </Form.Item>
            </Col>
            <Col span={12}>
              <Form.Item name="default_batch_g" label={translate('默认批量（g）')} rules={required}>
                <InputNumber min={50} max={60000} step={50} style={{ width: '100%' }} />
              </Form.Item>
            </Col>
            <Col span={12}>
              <Form.Item name="ror_window" label={translate('RoR 计算窗口（秒）')} tooltip={translate('越长越平滑，但反应越慢')}>
                <InputNumber min={15} max={60} step={5} style={{ width: '100%' }} />
              </Form.Item>
            </Col>
          </Row>
          <Form.Item name="notes" label={translate('备注（会告诉 AI）')}>
            <TextArea rows={2} placeholder={translate('例如：电热，风门 0–100 对应…；滚筒转速固定')} />
          </Form.Item>
        </SettingsCard>
      </FormBody>
      <SaveBar unsaved={unsaved} />
    </>
  );
}
