#!/usr/bin/env python3
"""Writes the small ONNX models the AI tests run, into the folder given as the only argument.

Each model has the tensor names and layouts of the real masking models but fixed, simple weights, so
a test can compute its result:

  birefnet-lite.onnx    "input_image" [1,3,H,W] -> "aux" (mean of all inputs, [1,1,1,1]) and
                        "output_image" [1,1,H,W] = 0.8 R - 0.5 G + 0.3 B + 0.1 (a 1x1 convolution)
  face-parsing.onnx     "pixel_values" [1,3,S,S] -> 4x4 average pool -> 1x1 convolution to 19 classes
                        -> "logits" [1,19,S/4,S/4]; class 1 = 4 R, class 13 = 4 G, class 18 = 4 B,
                        class 17 = 2 R + 2 B, all others 0
and broken variants: an output of another name, an int64 output, a rank-2 output, an input fixed at
1024 x 1024, and a truncated file.
"""
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

OPSET = 17
IR_VERSION = 8

BIREFNET_WEIGHTS = [0.8, -0.5, 0.3]
BIREFNET_BIAS = 0.1
FACE_CLASSES = 19


def face_weights():
    w = np.zeros((FACE_CLASSES, 3, 1, 1), dtype=np.float32)
    w[1, 0] = 4.0
    w[13, 1] = 4.0
    w[18, 2] = 4.0
    w[17, 0] = 2.0
    w[17, 2] = 2.0
    return w


def save(graph, folder, name):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", OPSET)], producer_name="velquin-tests")
    model.ir_version = IR_VERSION
    onnx.checker.check_model(model)
    path = os.path.join(folder, name)
    onnx.save(model, path)
    return path


def birefnet(folder, name, output_name="output_image", side=None, as_int64=False):
    h, w = (side, side) if side else ("H", "W")
    x = helper.make_tensor_value_info("input_image", TensorProto.FLOAT, [1, 3, h, w])
    weight = numpy_helper.from_array(np.array(BIREFNET_WEIGHTS, dtype=np.float32).reshape(1, 3, 1, 1), "weight")
    bias = numpy_helper.from_array(np.array([BIREFNET_BIAS], dtype=np.float32), "bias")
    nodes = [
        helper.make_node("ReduceMean", ["input_image"], ["aux"], keepdims=1),
        helper.make_node("Conv", ["input_image", "weight", "bias"], ["logit"], kernel_shape=[1, 1]),
    ]
    out_type = TensorProto.INT64 if as_int64 else TensorProto.FLOAT
    if as_int64:
        nodes.append(helper.make_node("Cast", ["logit"], [output_name], to=TensorProto.INT64))
    else:
        nodes.append(helper.make_node("Identity", ["logit"], [output_name]))
    outputs = [
        helper.make_tensor_value_info("aux", TensorProto.FLOAT, [1, 1, 1, 1]),
        helper.make_tensor_value_info(output_name, out_type, [1, 1, h, w]),
    ]
    return save(helper.make_graph(nodes, "birefnet-test", [x], outputs, [weight, bias]), folder, name)


def face_parsing(folder, name, output_name="logits", rank2=False):
    x = helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT, [1, 3, "S", "S"])
    weight = numpy_helper.from_array(face_weights(), "weight")
    bias = numpy_helper.from_array(np.zeros(FACE_CLASSES, dtype=np.float32), "bias")
    nodes = [
        helper.make_node("AveragePool", ["pixel_values"], ["pooled"], kernel_shape=[4, 4], strides=[4, 4]),
        helper.make_node("Conv", ["pooled", "weight", "bias"], ["classes"], kernel_shape=[1, 1]),
    ]
    if rank2:
        nodes.append(helper.make_node("ReduceMean", ["classes"], [output_name], axes=[2, 3], keepdims=0))
        shape = [1, FACE_CLASSES]
    else:
        nodes.append(helper.make_node("Identity", ["classes"], [output_name]))
        shape = [1, FACE_CLASSES, "M", "M"]
    out = helper.make_tensor_value_info(output_name, TensorProto.FLOAT, shape)
    return save(helper.make_graph(nodes, "face-parsing-test", [x], [out], [weight, bias]), folder, name)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    good = birefnet(folder, "birefnet-lite.onnx")
    birefnet(folder, "birefnet-wrong-name.onnx", output_name="foo")
    birefnet(folder, "birefnet-int64.onnx", as_int64=True)
    birefnet(folder, "birefnet-1024.onnx", side=1024)
    face_parsing(folder, "face-parsing.onnx")
    face_parsing(folder, "face-parsing-wrong-name.onnx", output_name="foo")
    face_parsing(folder, "face-parsing-rank2.onnx", output_name="output", rank2=True)
    with open(good, "rb") as f:
        data = f.read()
    with open(os.path.join(folder, "truncated.onnx"), "wb") as f:
        f.write(data[: len(data) // 2])


if __name__ == "__main__":
    main()
