// The dialog that creates a bean or edits its facts.
import { AutoComplete, Col, Form, InputNumber, Modal, Row } from 'antd';
import Input from 'antd/es/input/Input';
import TextArea from 'antd/es/input/TextArea';
import { useState } from 'react';
import type { Bean, BeanInfo } from '../api/types';
import { translate } from '../i18n';
import { beanInfoFromForm, formFromBean, PROCESS_WORDS, processMatches, type BeanForm } from './rows';

export interface BeanEditorProps {
  open: boolean;
  bean: Bean | null;
  onCancel: () => void;
  /** Saves the bean; a rejection keeps the dialog open. */
  onSave: (info: BeanInfo) => Promise<void>;
}

const processOptions = PROCESS_WORDS.map((word) => ({ value: word, label: translate(word) }));

export function BeanEditor({ open, bean, onCancel, onSave }: BeanEditorProps) {
  const [form] = Form.useForm<BeanForm>();
  const [saving, setSaving] = useState(false);

  const submit = async (values: BeanForm) => {
    setSaving(true);
    try {
      await onSave(beanInfoFromForm(values));
    } catch {
      // the page has shown why; the dialog stays open for a correction
    } finally {
      setSaving(false);
    }
  };

  return (
    <Modal
      open={open}
      title={translate(bean ? '编辑豆子' : '新建豆子')}
      okText={translate('保存')}
      cancelText={translate('取消')}
      onCancel={onCancel}
      confirmLoading={saving}
      destroyOnHidden
      okButtonProps={{ htmlType: 'submit' }}
      modalRender={(dialog) => (
        <Form
          form={form}
          layout="vertical"
          requiredMark={false}
          clearOnDestroy
          initialValues={formFromBean(bean?.info)}
          onFinish={(values) => void submit(values)}
        >
          {dialog}
        </Form>
      )}
    >
      <Form.Item
        name="name"
        label={translate('名称')}
        rules={[{ required: true, whitespace: true, message: translate('填一个名称，例如「耶加雪菲 孔加 G1」') }]}
      >
        <Input placeholder={translate('例如：耶加雪菲 孔加 G1')} autoFocus />
      </Form.Item>
      <Row gutter={12}>
        <Col span={12}>
          <Form.Item name="origin" label={translate('产地')}>
            <Input placeholder={translate('埃塞俄比亚 · 耶加雪菲')} />
          </Form.Item>
        </Col>
        <Col span={12}>
          <Form.Item name="process" label={translate('处理法')}>
            <AutoComplete
              options={processOptions}
              placeholder={translate('水洗')}
              filterOption={(typed, option) => processMatches(String(option?.value ?? ''), typed)}
            />
          </Form.Item>
        </Col>
        <Col span={12}>
          <Form.Item name="variety" label={translate('品种')}>
            <Input placeholder={translate('埃塞原生种')} />
          </Form.Item>
        </Col>
        <Col span={12}>
          <Form.Item name="altitude" label={translate('海拔（米）')}>
            <Input placeholder="1950–2200" />
          </Form.Item>
        </Col>
        <Col span={12}>
          <Form.Item
            name="density"
            label={translate('密度（g/L）')}
            tooltip={translate('生豆容重。影响入豆温和前段火力。')}
          >
            <InputNumber min={500} max={900} step={1} placeholder="742" style={{ width: '100%' }} />
          </Form.Item>
        </Col>
        <Col span={12}>
          <Form.Item name="moisture" label={translate('含水率（%）')}>
            <InputNumber min={6} max={16} step={0.1} placeholder="10.8" style={{ width: '100%' }} />
          </Form.Item>
        </Col>
      </Row>
      <Form.Item name="notes" label={translate('备注')}>
        <TextArea rows={2} placeholder={translate('批次、供应商、风味描述等')} />
      </Form.Item>
    </Modal>
  );
}
